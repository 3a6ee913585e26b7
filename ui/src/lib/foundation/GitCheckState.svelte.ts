// Where Git stands, for every view that helps the user get it (the onboarding's Git step and the
// hub's Git check): the core's latest check, one check running at a time with answers that are no
// longer the newest dropped, the answer of the last install step, and a git program chosen by hand.

import { invokeCommand } from '../bridge';
import type { GitCheck, GitInstallAnswer } from '../display/git';
import { openDialog } from '../input/dialogs';
import { RequestSequencer } from '../input/RequestSequencer';
import { kWindowsWords, type GitWords } from './platformWords';

export class GitCheckState {
  check = $state.raw<GitCheck | null>(null);
  checking = $state(false);
  /** What the last install step did, until a check finds Git or the install's window fails. */
  install = $state<GitInstallAnswer | null>(null);
  /** A check has answered and Git is missing. */
  readonly missing = $derived(this.check !== null && !this.check.found);

  readonly #checks = new RequestSequencer();
  readonly #where: string;
  readonly #onApplied: (check: GitCheck) => void;

  /** `where` tags the console's lines; `onApplied` follows every result that is applied. */
  constructor(where: string, onApplied: (check: GitCheck) => void = () => {}) {
    this.#where = where;
    this.#onApplied = onApplied;
  }

  /** One check at a time: while one runs, another is not started. A failed check keeps the last result. */
  async run(full: boolean): Promise<void> {
    const n = this.#checks.start();
    if (n === null) return;
    this.checking = true;
    try {
      const check = await invokeCommand('git_check', { full });
      if (this.#checks.answer(n)) this.#apply(check);
    } catch (error) {
      if (this.#checks.answer(n)) console.warn(`[${this.#where}] git_check`, error);
    }
    if (!this.#checks.running) this.checking = false;
  }

  /** A result from elsewhere (the core's `lumo://git`, a chosen git): the checks still running become stale. */
  take(check: GitCheck): void {
    this.#checks.newer();
    this.checking = false;
    this.#apply(check);
  }

  /** Starts the install step; a failure is the caller's to show. */
  async installGit(): Promise<void> {
    this.install = await invokeCommand('git_install');
  }

  /** The install's terminal window failed: the status line no longer says it installs. */
  installFailed(): void {
    this.install = null;
  }

  /** Pins the git program at `path`; the core's refusal is the caller's to show. */
  async choose(path: string): Promise<void> {
    this.#checks.newer();
    this.checking = false;
    this.take(await invokeCommand('git_choose', { path }));
  }

  #apply(check: GitCheck): void {
    this.check = check;
    if (check.found) this.install = null;
    this.#onApplied(check);
  }
}

/** Asks for the git program with the system's open dialog; null when none was chosen. */
export async function chooseGitProgram(words: GitWords): Promise<string | null> {
  // Only Windows names its programs by an extension; elsewhere the git program has none.
  const filters =
    words === kWindowsWords.git
      ? [{ name: words.chooseTitle.replace(/^Choose /, ''), extensions: ['exe'] }]
      : undefined;
  const path = await openDialog({ title: words.chooseTitle, ...(filters ? { filters } : {}) });
  return Array.isArray(path) ? (path[0] ?? null) : path;
}
