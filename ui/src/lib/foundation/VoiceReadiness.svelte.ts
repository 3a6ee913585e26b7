// Whether a spoken answer is possible now: no live voice, a live voice with the microphone muted,
// or a live voice that hears. Views that offer answering by voice keep one while they are open.

import { invokeCommand, listen } from '../bridge';
import { Subscriptions } from './subscriptions';

export type Readiness = 'off' | 'muted' | 'on';

/** How often the readiness is read while the core answers. */
export const kPollMs = 3000;
/** The longest wait between reads while the core keeps failing to answer. */
export const kLongestPollMs = 60_000;
const kEvents = ['lumo://mute-changed', 'lumo://voice-state', 'lumo://voice-down'];

/** The readiness, and whether the core failed to answer (so the next read should wait longer). */
export async function readReadinessOutcome(): Promise<{ ready: Readiness; failed: boolean }> {
  try {
    const status = await invokeCommand('voice_status');
    if (!status?.live) return { ready: 'off', failed: false };
    return { ready: (await invokeCommand('mic_muted')) ? 'muted' : 'on', failed: false };
  } catch {
    return { ready: 'off', failed: true };
  }
}

export async function readReadiness(): Promise<Readiness> {
  return (await readReadinessOutcome()).ready;
}

/** The wait before the next read: the poll interval, doubled for each read in a row that failed. */
export function nextPollDelay(failuresInARow: number): number {
  return Math.min(kPollMs * 2 ** Math.min(failuresInARow, 16), kLongestPollMs);
}

export class VoiceReadiness {
  ready = $state<Readiness>('off');
  #generation = 0;
  #failures = 0;
  #timer: ReturnType<typeof setTimeout> | undefined;
  #running = false;

  /**
   * Refreshes now, then every 3 seconds (backing off up to a minute while the core fails to
   * answer) and on the voice events; returns the function that stops it.
   */
  start(): () => void {
    const subscriptions = new Subscriptions();
    this.#running = true;
    for (const event of kEvents) subscriptions.add(listen(event, () => void this.refresh()));
    void this.refresh();
    return () => {
      this.#running = false;
      clearTimeout(this.#timer);
      subscriptions.dispose();
      this.#generation++;
    };
  }

  async refresh(): Promise<void> {
    const generation = ++this.#generation;
    const { ready, failed } = await readReadinessOutcome();
    // An older answer that arrives after a newer one was asked for is dropped.
    if (generation !== this.#generation) return;
    this.ready = ready;
    this.#failures = failed ? this.#failures + 1 : 0;
    if (!this.#running) return;
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => void this.refresh(), nextPollDelay(this.#failures));
  }
}
