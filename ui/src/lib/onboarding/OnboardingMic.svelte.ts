// The microphone step's check: while the step shows it asks the core about the microphone, opens
// the level meter, reads the level every 33 ms and notices when the user is heard. Each showing of
// the step is one generation; answers from an ended generation are dropped.

import { emit, invokeCommand } from '../bridge';
import { kLevelPollMs, smoothLevel, userHeard } from '../display/voiceLevel';
import { micStatusFrom, type MicStatus } from '../settings/microphone';
import { micVerdict, type MicVerdict } from './micVerdict';

/** How often a microphone that does not work yet, or has not heard the user, is checked again. */
export const kRecheckMs = 1500;
/** How long a granted microphone may stay silent before the step says it can't hear the user. */
export const kSilentHintMs = 6000;

function sameCheck(a: MicStatus | null, b: MicStatus): boolean {
  return (
    a !== null &&
    a.known === b.known &&
    a.granted === b.granted &&
    a.blockedBy === b.blockedBy &&
    a.devices === b.devices &&
    a.device === b.device
  );
}

export class OnboardingMic {
  status = $state.raw<MicStatus | null>(null);
  /** Opening the microphone was tried in this generation. */
  tried = $state(false);
  smoothed = $state(0);
  heard = $state(false);
  /** The step has shown long enough, silent, for the can't-hear hint. */
  silentLong = $state(false);
  readonly verdict: MicVerdict = $derived(micVerdict(this.status, this.tried));

  #generation = 0;
  #active = false;
  #opened = false;
  #held = false;
  #lastCheck = 0;
  #ticking = false;
  #tick: ReturnType<typeof setInterval> | null = null;
  #silent: ReturnType<typeof setTimeout> | null = null;
  #onHeard: (() => void) | null = null;
  #onGranted: (() => void) | null = null;

  /**
   * Starts a new generation: clears the state, starts the tick and checks at once. `onGranted`
   * hears of each check that finds access granted, `onHeard` of the user first heard.
   */
  start(hooks: { onHeard?: () => void; onGranted?: () => void } = {}): void {
    this.stop();
    this.#generation++;
    this.#active = true;
    this.#onHeard = hooks.onHeard ?? null;
    this.#onGranted = hooks.onGranted ?? null;
    this.status = null;
    this.tried = false;
    this.smoothed = 0;
    this.heard = false;
    this.silentLong = false;
    this.#tick = setInterval(() => void this.#onTick(), kLevelPollMs);
    this.#silent = setTimeout(() => (this.silentLong = true), kSilentHintMs);
    void this.check(true);
  }

  /** Ends the generation: the tick stops and the microphone is released. */
  stop(): void {
    if (!this.#active) return;
    this.#active = false;
    this.#generation++;
    if (this.#tick) clearInterval(this.#tick);
    if (this.#silent) clearTimeout(this.#silent);
    this.#tick = null;
    this.#silent = null;
    this.#release();
  }

  /** Checks the microphone; `force` re-opens it even when nothing changed. */
  async check(force = false): Promise<void> {
    if (!this.#active) return;
    const mine = this.#generation;
    this.#lastCheck = Date.now();
    let status: MicStatus;
    try {
      status = micStatusFrom(await invokeCommand('permission_status', { kind: 'microphone' }));
    } catch (error) {
      console.warn('[onboarding] permission_status', error);
      status = micStatusFrom(null);
    }
    if (mine !== this.#generation) return;
    const changed = !sameCheck(this.status, status);
    this.status = status;
    if (!status.known) return;
    if (status.granted) this.#onGranted?.();
    if (!status.granted) {
      this.#release();
      return;
    }
    if (status.openError && this.tried) {
      this.#held = false;
      if (!changed && !force) return;
    } else if (!changed && !force && this.#opened) {
      return;
    }
    this.#release();
    await this.#open(mine);
  }

  // Once per release: the meter is started, and the main window keeps its level meter running.
  async #open(mine: number): Promise<void> {
    if (this.#opened) return;
    this.#opened = true;
    this.tried = true;
    void emit('lumo://onboarding-mic', { on: true }).catch(() => {});
    let held = false;
    try {
      held = (await invokeCommand('mic_meter_start', { device: null })) === true;
    } catch (error) {
      console.warn('[onboarding] mic_meter_start', error);
    }
    if (mine !== this.#generation) {
      // A late open in an ended generation: the meter is stopped again.
      if (held) invokeCommand('mic_meter_stop').catch(() => {});
      return;
    }
    this.#held = held;
  }

  #release(): void {
    if (!this.#opened) return;
    this.#opened = false;
    if (this.#held)
      invokeCommand('mic_meter_stop').catch((error) => console.warn('[onboarding] mic_meter_stop', error));
    this.#held = false;
    void emit('lumo://onboarding-mic', { on: false }).catch(() => {});
  }

  async #onTick(): Promise<void> {
    if (this.#ticking || !this.#active) return;
    this.#ticking = true;
    const mine = this.#generation;
    try {
      const status = this.status;
      const works = !!status && status.known && status.granted && status.device && !status.openError;
      if ((!works || !this.heard) && Date.now() - this.#lastCheck >= kRecheckMs) await this.check(false);
      if (mine !== this.#generation || !this.#opened || !this.status?.granted) return;
      const level = await invokeCommand('mic_level');
      if (mine !== this.#generation) return;
      this.smoothed = smoothLevel(this.smoothed, typeof level === 'number' ? level : 0);
      if (!this.heard && userHeard(this.smoothed)) {
        this.heard = true;
        this.#onHeard?.();
      }
    } catch (error) {
      console.warn('[onboarding] mic_level', error);
    } finally {
      this.#ticking = false;
    }
  }
}
