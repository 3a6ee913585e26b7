// Whether a spoken answer is possible now: no live voice, a live voice with the microphone muted,
// or a live voice that hears. Views that offer answering by voice keep one while they are open.

import { invokeCommand, listen } from '../bridge';
import { Subscriptions } from './subscriptions';

export type Readiness = 'off' | 'muted' | 'on';

const kPollMs = 3000;
const kEvents = ['lumo://mute-changed', 'lumo://voice-state', 'lumo://voice-down'];

export async function readReadiness(): Promise<Readiness> {
  try {
    const status = await invokeCommand('voice_status');
    if (!status?.live) return 'off';
    return (await invokeCommand('mic_muted')) ? 'muted' : 'on';
  } catch {
    return 'off';
  }
}

export class VoiceReadiness {
  ready = $state<Readiness>('off');
  #generation = 0;

  /** Refreshes now, every 3 seconds and on the voice events; returns the function that stops it. */
  start(): () => void {
    const subscriptions = new Subscriptions();
    for (const event of kEvents) subscriptions.add(listen(event, () => void this.refresh()));
    const timer = setInterval(() => void this.refresh(), kPollMs);
    void this.refresh();
    return () => {
      clearInterval(timer);
      subscriptions.dispose();
      this.#generation++;
    };
  }

  async refresh(): Promise<void> {
    const generation = ++this.#generation;
    const ready = await readReadiness();
    // An older answer that arrives after a newer one was asked for is dropped.
    if (generation === this.#generation) this.ready = ready;
  }
}
