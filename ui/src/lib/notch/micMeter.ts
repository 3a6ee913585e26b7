// The microphone as the notch page drives it: the device chosen in the settings, the meter that
// runs while the voice is not live, and the level and the talk key polled while the microphone
// is open.

import { invokeCommand } from '../bridge';
import { smoothLevel } from '../display/voiceLevel';
import type { CommandLog } from './commandLog';

export const kInputDeviceKey = 'lumo.inputDevice';

/** The microphone chosen in the settings (another window's), or null for the default one. */
export function storedDevice(): string | null {
  try {
    return localStorage.getItem(kInputDeviceKey) || null;
  } catch {
    return null;
  }
}

/** What the meter reads of the page, and the level it writes there. */
export interface MeterHost {
  readonly muted: boolean;
  readonly voiceLive: boolean;
  readonly folder: string | null;
  readonly mutedLook: boolean;
  keyHeld: boolean;
  hearing: boolean;
  energy: number;
}

export class MicMeter {
  #host: MeterHost;
  #calls: CommandLog;
  #on = false;
  #polling = false;
  #generation = 0;

  constructor(host: MeterHost, calls: CommandLog) {
    this.#host = host;
    this.#calls = calls;
  }

  start(): void {
    if (this.#on) return;
    this.#on = true;
    this.#calls.call('mic_meter_start', () => invokeCommand('mic_meter_start', { device: storedDevice() }));
  }

  stop(): void {
    if (!this.#host.voiceLive) this.#host.energy = 0;
    if (!this.#on) return;
    this.#on = false;
    this.#calls.call('mic_meter_stop', () => invokeCommand('mic_meter_stop'));
  }

  /** Another window chose another microphone: the meter restarts with it. */
  deviceChanged(): void {
    if (this.#host.muted || !this.#host.folder) return;
    this.#on = true;
    invokeCommand('mic_meter_stop')
      .catch((error) => this.#calls.log('mic_meter_stop', error))
      .then(() => invokeCommand('mic_meter_start', { device: storedDevice() }))
      .catch((error) => this.#calls.log('mic_meter_start', error));
  }

  async poll(): Promise<void> {
    if (this.#polling) return;
    this.#polling = true;
    const generation = this.#generation;
    const host = this.#host;
    try {
      const status = await invokeCommand('mic_status');
      this.#calls.worked('mic_status');
      if (generation !== this.#generation) return;
      host.keyHeld = !!status?.key;
      if (host.muted && !host.keyHeld) {
        host.energy = 0;
        host.hearing = false;
      } else {
        host.hearing = !!status?.hearing;
        host.energy = host.mutedLook ? 0 : smoothLevel(host.energy, Number(status?.level) || 0);
      }
    } catch (error) {
      this.#calls.logOnce('mic_status', error);
    } finally {
      this.#polling = false;
    }
  }

  /** The polling stopped: an answer still on its way is dropped, and nothing is heard. */
  pollingStopped(): void {
    this.#generation++;
    this.#host.energy = 0;
    this.#host.hearing = false;
    this.#host.keyHeld = false;
  }
}
