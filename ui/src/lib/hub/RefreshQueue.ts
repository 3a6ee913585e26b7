// The hub's one refresh queue: every reload asks for refresh keys; requests that arrive while a
// refresh runs are gathered and processed together in the next round, so a burst of events costs
// one reload per key.

export type Processor = (keys: ReadonlySet<string>) => Promise<void>;

export class RefreshQueue {
  #pending = new Set<string>();
  #running: Promise<void> | null = null;
  #process: Processor;
  #onError: (error: unknown) => void;

  constructor(process: Processor, onError: (error: unknown) => void = () => {}) {
    this.#process = process;
    this.#onError = onError;
  }

  /** Adds keys; resolves when a refresh that covers them has finished. */
  request(...keys: string[]): Promise<void> {
    for (const key of keys) this.#pending.add(key);
    if (!this.#running) this.#running = this.#loop();
    return this.#running;
  }

  get busy(): boolean {
    return this.#running !== null;
  }

  async #loop(): Promise<void> {
    try {
      while (this.#pending.size) {
        const keys = new Set(this.#pending);
        this.#pending.clear();
        try {
          await this.#process(keys);
        } catch (error) {
          this.#onError(error);
        }
      }
    } finally {
      this.#running = null;
    }
  }
}

/** The keys of a full refresh. */
export const kFullRefresh = [
  'voice',
  'tree:*',
  'vcs',
  'active',
  'transcript',
  'tasks',
  'alltasks',
  'checkpoints',
  'changes',
];
