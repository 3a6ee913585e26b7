// The page's side of the terminals' flow control: the core sends a terminal's output no faster
// than the pages that follow it write it. A page follows each terminal it has an emulator for and
// tells the core, each time another kAckBytes of its output has been written, how much that was
// (term_ack); the core holds the terminal's program while a page has several MB of it unwritten.

/** How much written output the page acknowledges at once: far below what the core lets wait. */
export const kAckBytes = 256 * 1024;

export class TerminalFlow {
  /** What the page wrote of each followed terminal's output since its last acknowledgement. */
  readonly #written = new Map<string, number>();

  constructor(private readonly ack: (id: string, bytes: number) => void) {}

  /** The page follows terminal `id` from now on: the core counts its output for the page. */
  follow(id: string): void {
    if (this.#written.has(id)) return;
    this.#written.set(id, 0);
    this.ack(id, 0);
  }

  /** The connection was made again: the core knows the page anew, so it follows its terminals again. */
  followAgain(): void {
    for (const id of this.#written.keys()) {
      this.#written.set(id, 0);
      this.ack(id, 0);
    }
  }

  /** `bytes` of terminal `id`'s output were written (or dropped: no emulator shows it any more). */
  written(id: string, bytes: number): void {
    const sum = this.#written.get(id);
    if (sum === undefined) return;
    if (sum + bytes < kAckBytes) {
      this.#written.set(id, sum + bytes);
      return;
    }
    this.#written.set(id, 0);
    this.ack(id, sum + bytes);
  }

  /** The terminal's shell ended: nothing of it is acknowledged any more. */
  ended(id: string): void {
    this.#written.delete(id);
  }
}
