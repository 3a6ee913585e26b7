// Small helpers for views that subscribe to events and poll: keeping the unsubscribe functions
// until unmount, running a task once the subscriptions are in place, and ages in seconds.

/** The pending unsubscribe functions of one view; `dispose` calls all of them. */
export class Subscriptions {
  #active: (() => void)[] = [];
  #disposed = false;

  add(pending: Promise<(() => void) | void>): void {
    pending.then(
      (off) => {
        if (!off) return;
        // A subscription that resolves after the view is gone is undone at once.
        if (this.#disposed) off();
        else this.#active.push(off);
      },
      () => {},
    );
  }

  dispose(): void {
    this.#disposed = true;
    for (const off of this.#active.splice(0)) off();
  }
}

/**
 * Waits for the given subscriptions (their failures ignored), runs the task, then runs each
 * follow-up whatever the task did (their failures ignored too).
 */
export async function runAfterSubscriptions(
  pending: readonly Promise<unknown>[],
  task: () => unknown,
  followUps: readonly (() => unknown)[] = [],
): Promise<void> {
  await Promise.allSettled(pending);
  try {
    await task();
  } finally {
    for (const followUp of followUps) {
      try {
        await followUp();
      } catch {
        // A follow-up's failure is its own; the others still run.
      }
    }
  }
}

/** The time since `then` (milliseconds since 1970) in seconds, rounded to a tenth. */
export function secondsSince(then: number, now: number = Date.now()): number {
  return Math.round((now - then) / 100) / 10;
}
