// How the notch page runs the core's commands whose answers it doesn't wait on, and logs what
// failed: a command sent over and over (the heartbeat, the areas, the level) logs its failure
// once, and again only after it worked in between, so a core without it doesn't flood the log.

import { errorText } from '../foundation/errors';

export class CommandLog {
  /** Periodic commands whose failure was logged: logged again only after they worked once. */
  #failing = new Set<string>();

  log(what: string, error: unknown): void {
    console.warn(`[notch] ${what}:`, errorText(error));
  }

  logOnce(what: string, error: unknown): void {
    if (this.#failing.has(what)) return;
    this.#failing.add(what);
    this.log(what, error);
  }

  /** A periodic command answered: its next failure is logged again. */
  worked(what: string): void {
    this.#failing.delete(what);
  }

  /** Runs a command whose answer is not used; its failure is logged. */
  call(what: string, run: () => Promise<unknown>): void {
    run().catch((error) => this.log(what, error));
  }

  /** A command sent over and over: a failure is logged once until the command works again. */
  quietCall(what: string, run: () => Promise<unknown>): void {
    run().then(
      () => this.worked(what),
      (error) => this.logOnce(what, error),
    );
  }
}
