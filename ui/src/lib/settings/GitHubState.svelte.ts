// The GitHub page's state: the GitHub command-line client as the core reports it, its terminal
// windows (the core knows their commands), and the two commit settings.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import { writeSetting } from '../foundation/settings';

/** The GitHub client's state (`github_status`). */
export interface GithubClient {
  installed: boolean;
  authed: boolean;
  version?: string | null;
  user?: string | null;
  install_command?: string | null;
  login_command?: string | null;
  private_email?: boolean;
  lumo_credit?: boolean;
  noreply?: string | null;
}

/** The status line: "Checking…" before the status is known. */
export function githubLine(gh: GithubClient | null): { text: string; tone: 'ok' | 'warn' | 'off' } {
  if (!gh) return { text: 'Checking…', tone: 'off' };
  if (!gh.installed) return { text: 'Not installed', tone: 'off' };
  if (!gh.authed) return { text: 'Not connected', tone: 'warn' };
  return { text: 'Connected', tone: 'ok' };
}

/** The version cell: the version, "—" when installed without one, else "not installed". */
export function githubVersion(gh: GithubClient): string {
  if (!gh.installed) return 'not installed';
  return gh.version ? gh.version : '—';
}

export class GitHubState {
  gh = $state<GithubClient | null>(null);
  privateEmail = $state(true);
  lumoCredit = $state(true);
  error = $state('');
  #latest = 0;

  constructor(seed: GithubClient | null = null) {
    if (seed && typeof seed === 'object' && 'installed' in seed) this.#take(seed);
  }

  /** The switches the user turned since the page opened: a read that was under way keeps off them. */
  #turned = new Set<string>();

  #take(gh: GithubClient): void {
    this.gh = gh;
    if (!this.#turned.has('github_private_email')) this.privateEmail = gh.private_email !== false;
    if (!this.#turned.has('github_lumo_credit')) this.lumoCredit = gh.lumo_credit !== false;
  }

  /** Reads the status afresh; an answer overtaken by a newer read is dropped. */
  async load(): Promise<void> {
    const mine = ++this.#latest;
    try {
      const gh = (await invokeCommand('github_status')) as GithubClient;
      if (mine === this.#latest) this.#take(gh);
    } catch (error) {
      console.warn('[settings] github_status', error);
    }
  }

  /** Installs or signs in to the client in a terminal window. */
  async openTerminal(action: 'gh_install' | 'gh_login'): Promise<void> {
    this.error = '';
    try {
      await invokeCommand('harness_open_terminal', { harness: null, action });
    } catch (error) {
      this.error = errorText(error);
    }
  }

  async set(key: 'github_private_email' | 'github_lumo_credit', on: boolean): Promise<void> {
    this.#turned.add(key);
    if (key === 'github_private_email') this.privateEmail = on;
    else this.lumoCredit = on;
    this.error = '';
    try {
      await writeSetting(key, on);
    } catch (error) {
      this.error = errorText(error);
    }
  }
}
