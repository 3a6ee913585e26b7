// The pull request and Spotlight of the open chat's workspace, which the chat header and the Checks
// tab share: the pull request's status and review comments, whether its form is open, merging it,
// turning its comments into a request for the agent, and showing the workspace in the repository
// root. An answer for a workspace the user has left meanwhile is dropped.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import type { PrComment, PrStatus } from './checks';
import { showNotice } from './notices';

export interface Spotlight {
  workspace_id: string;
  name?: string;
  /** What the repository root had checked out before: its branch, or a commit. */
  prev?: string;
}

export class PullRequestState {
  pr = $state.raw<PrStatus | null>(null);
  comments = $state.raw<PrComment[]>([]);
  spot = $state.raw<Spotlight | null>(null);
  /** The form that makes the workspace's pull request is open (in the Checks tab). */
  formOpen = $state(false);
  /** The workspace (`folder|id`) the pull request was read for. */
  #prFor: string | null = null;
  /** The workspace `follow` last took, with the id it was given. */
  #followed: string | null = null;
  /** A read of the pull request under way, and the workspace it is for. */
  #reading: { key: string; job: Promise<void> } | null = null;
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
   * The open chat's workspace is `id` of `folder` (null: none, or the root): when that is another
   * than the one last followed, what was known is dropped and its pull request and Spotlight are
   * read. Each view that shows them calls it; only the first call for a workspace reads.
   */
  async follow(folder: string | null, id: string | null): Promise<void> {
    const followed = `${this.#shownKey() ?? ''}#${id ?? ''}`;
    if (followed === this.#followed) return;
    this.#followed = followed;
    this.forget();
    this.formOpen = false;
    await Promise.all([this.load(folder, id), this.loadSpot(folder)]);
  }

  /**
   * Reads the pull request of workspace `id` and then its comments; without a workspace that can
   * have one (`id` null: none, or the root) there is none. `force` reads it again when it is known;
   * without it, a read of the same workspace under way answers.
   */
  async load(folder: string | null, id: string | null, force = false): Promise<void> {
    const key = this.#shownKey();
    if (!key || !folder || !id) {
      this.forget();
      this.#prFor = key;
      return;
    }
    if (!force && this.#prFor === key && this.pr) return;
    if (!force && this.#reading?.key === key) return this.#reading.job;
    const job = this.#read(folder, id, key);
    this.#reading = { key, job };
    try {
      await job;
    } finally {
      if (this.#reading?.job === job) this.#reading = null;
    }
  }

  async #read(folder: string, id: string, key: string): Promise<void> {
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
