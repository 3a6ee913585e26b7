// The Checks tab's pull request and Spotlight for the open chat's workspace: the pull request's
// status and review comments, merging it, turning its comments into a request for the agent, and
// showing the workspace in the repository root. An answer for a workspace the user has left
// meanwhile is dropped.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import type { PrComment, PrStatus } from './checks';
import { showNotice } from './notices';

export interface Spotlight {
  workspace_id: string;
  name?: string;
}

export class PullRequestState {
  pr = $state.raw<PrStatus | null>(null);
  comments = $state.raw<PrComment[]>([]);
  spot = $state.raw<Spotlight | null>(null);
  /** The workspace (`folder|id`) the pull request was read for. */
  #prFor: string | null = null;
  readonly #shownKey: () => string | null;

  /** `shownKey`: the workspace shown now, as `folder|id`, or none. */
  constructor(shownKey: () => string | null) {
    this.#shownKey = shownKey;
  }

  /** Another workspace shows: nothing is known of its pull request yet. */
  forget(): void {
    this.pr = null;
    this.comments = [];
  }

  /**
   * Reads the pull request of workspace `id` and then its comments; without a workspace that can
   * have one (`id` null: none, or the root) there is none. `force` reads it again when it is known.
   */
  async load(folder: string | null, id: string | null, force = false): Promise<void> {
    const key = this.#shownKey();
    if (!key || !folder || !id) {
      this.forget();
      this.#prFor = key;
      return;
    }
    if (!force && this.#prFor === key && this.pr) return;
    let status: PrStatus | null;
    try {
      status = await invokeCommand('pr_status', { folder, id });
    } catch (e) {
      console.warn('[checks] pr_status', e);
      return;
    }
    // A workspace that changed while the answer was coming keeps its own.
    if (this.#shownKey() !== key) return;
    this.pr = status;
    this.#prFor = key;
    if (!status?.number) return;
    try {
      const list = await invokeCommand('pr_comments', { folder, id, number: status.number });
      if (this.#shownKey() === key) this.comments = Array.isArray(list) ? list : [];
    } catch (e) {
      console.warn('[checks] pr_comments', e);
    }
  }

  async loadSpot(folder: string | null): Promise<void> {
    if (!folder) return;
    try {
      this.spot = await invokeCommand('spotlight_status', { folder });
    } catch {
      this.spot = null;
    }
  }

  /** Merges pull request `number` of workspace `id`; a refusal is thrown with the core's text. */
  async merge(folder: string, id: string, number: number, method: string): Promise<void> {
    await invokeCommand('pr_merge', { folder, id, number, method });
  }

  /** The request that asks the agent to work through the pull request's comments. */
  commentsPrompt(number: number): Promise<string> {
    return invokeCommand('pr_comments_prompt', { number, comments: this.comments });
  }

  /** Shows workspace `id` in the repository root, or the root's own files again when it shows one. */
  async toggleSpotlight(folder: string, id: string): Promise<void> {
    try {
      const note = this.spot
        ? await invokeCommand('spotlight_exit', { folder })
        : (await invokeCommand('spotlight_enter', { folder, id }))?.note;
      if (note) {
        console.warn('[checks] spotlight', note);
        showNotice(note);
      }
    } catch (e) {
      console.warn('[checks] spotlight', e);
      showNotice(errorText(e));
    }
    await this.loadSpot(folder);
  }
}
