// The hub's Git check: while Git is missing a modal covers the hub. The check runs when the hub
// opens, on every window focus while Git is missing and whenever a command fails for the lack of
// it; the core's own new results and failed install windows come as events.

import { invokeCommand, kNoGitEvent, listen } from '../bridge';
import { gitInstallHint, gitMovedWarning, type GitCheck } from '../display/git';
import { errorText } from '../foundation/errors';
import { GitCheckState } from '../foundation/GitCheckState.svelte';
import type { GitWords } from '../foundation/platformWords';
import { Subscriptions } from '../foundation/subscriptions';
import { showNotice } from './notices';

export class HubGitCheck {
  readonly git = new GitCheckState('hub');
  /** Why the chosen git program was refused, until the next choice. */
  chooseError = $state('');
  /** The modal shows. */
  readonly shown = $derived(this.git.missing);
  /** The chosen git is no longer there or no longer the same file. */
  readonly moved = $derived(this.git.check ? gitMovedWarning(this.git.check) : null);

  readonly #subscriptions = new Subscriptions();

  /** Follows the core's events and checks at once; `dispose` ends both. */
  start(): void {
    this.#subscriptions.add(
      listen<GitCheck | null>('lumo://git', (e) => {
        if (e.payload) this.git.take(e.payload);
      }),
    );
    this.#subscriptions.add(
      listen<{ git?: boolean; message?: string } | null>('lumo://term-failed', (e) => {
        showNotice(e.payload?.message ?? '');
        if (e.payload?.git) this.git.installFailed();
      }),
    );
    if (typeof window !== 'undefined') {
      const onNoGit = () => void this.git.run(false);
      window.addEventListener(kNoGitEvent, onNoGit);
      this.#subscriptions.add(Promise.resolve(() => window.removeEventListener(kNoGitEvent, onNoGit)));
    }
    void this.git.run(false);
  }

  dispose(): void {
    this.#subscriptions.dispose();
  }

  /** The window got the focus: Git may have been installed meanwhile. */
  onFocus(): void {
    if (this.git.missing) void this.git.run(false);
  }

  /** The dimmed line: what the install step did, else how installing works. */
  statusLine(words: GitWords): string {
    const check = this.git.check;
    return check ? gitInstallHint(check, this.git.install, words) : '';
  }

  checkAgain(): Promise<void> {
    return this.git.run(true);
  }

  async install(): Promise<void> {
    try {
      await this.git.installGit();
    } catch (error) {
      showNotice(error);
    }
  }

  async choose(path: string): Promise<void> {
    this.chooseError = '';
    try {
      await this.git.choose(path);
    } catch (error) {
      this.chooseError = errorText(error);
    }
  }

  openDownloadPage(url: string): void {
    invokeCommand('open_url', { url }).catch((error) => showNotice(`Couldn't open ${url}: ${errorText(error)}`));
  }
}
