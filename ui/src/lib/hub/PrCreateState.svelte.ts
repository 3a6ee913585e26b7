// The pull request form's work with the core for one workspace: the check for commits by an e-mail
// GitHub would refuse, the agent's draft of the title and description, rewriting those commits,
// and creating the pull request, which the check must pass first.

import { invokeCommand } from '../bridge';
import type { AuthorCheck, PrStatus } from './checks';

export interface PrFields {
  title: string;
  body: string;
  draft: boolean;
  commitMessage: string;
}

export class PrCreateState {
  check = $state.raw<AuthorCheck | null>(null);
  readonly #workspace: () => { folder: string; id: string };

  /** `workspace`: the project folder and the workspace the pull request is of. */
  constructor(workspace: () => { folder: string; id: string }) {
    this.#workspace = workspace;
  }

  /** Checks the workspace's commits again; a check that fails counts as none. */
  async runCheck(): Promise<AuthorCheck | null> {
    try {
      this.check = await invokeCommand('pr_precheck', this.#workspace());
    } catch (e) {
      console.warn('[checks] pr_precheck', e);
      this.check = null;
    }
    return this.check;
  }

  /** The agent's draft of the title, the description and the commit message. */
  draft(): Promise<{ title: string; body: string; commit_message: string }> {
    return invokeCommand('pr_draft', this.#workspace());
  }

  /** Rewrites the commits GitHub would refuse; answers how many, with the check read again. */
  async rewriteAuthors(): Promise<number> {
    const rewrote = await invokeCommand('pr_rewrite_authors', this.#workspace());
    await this.runCheck();
    return rewrote;
  }

  /** Creates the pull request; none while commits GitHub would refuse remain. */
  async create(fields: PrFields): Promise<PrStatus | null> {
    if ((await this.runCheck())?.offending.length) return null;
    return invokeCommand('pr_create', { ...this.#workspace(), ...fields });
  }
}
