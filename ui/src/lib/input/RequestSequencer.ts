// One request at a time, with stale answers dropped: a view that polls or checks asks for a number
// before it calls, and keeps an answer only when its number is still the newest.

export class RequestSequencer {
  #latest = 0;
  #running = false;

  /** A new request number, or null while one runs. */
  start(): number | null {
    if (this.#running) return null;
    this.#running = true;
    return ++this.#latest;
  }

  /** Ends the running request; true when `n` is still the newest number. */
  answer(n: number): boolean {
    this.#running = false;
    return n === this.#latest;
  }

  /** Makes any running request stale. */
  newer(): void {
    this.#latest++;
    this.#running = false;
  }

  get running(): boolean {
    return this.#running;
  }
}
