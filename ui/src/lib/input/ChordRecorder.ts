// Records a key chord while the user presses it: the largest set of keys held at once, given back
// in press order when the last key is released.

export class ChordRecorder {
  #held: number[] = [];
  #largest: number[] = [];

  down(vk: number): void {
    if (this.#held.includes(vk)) return;
    this.#held.push(vk);
    if (this.#held.length > this.#largest.length) this.#largest = [...this.#held];
  }

  /** Returns the chord when this release leaves no key held, else null. */
  up(vk: number): number[] | null {
    this.#held = this.#held.filter((k) => k !== vk);
    if (this.#held.length > 0) return null;
    const chord = this.#largest;
    this.#largest = [];
    return chord.length > 0 ? chord : null;
  }

  reset(): void {
    this.#held = [];
    this.#largest = [];
  }
}
