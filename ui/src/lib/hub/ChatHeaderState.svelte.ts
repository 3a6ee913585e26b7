// The chat header's renames: which of the workspace's name and its branch is being edited, sending
// the rename, and the error of the last one, which shows only while its workspace is the open one.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import { branchRename, workspaceRename } from './chatHeader';
import type { HubState } from './HubState.svelte';

export type HeaderEdit = 'workspace' | 'branch';

export class ChatHeaderState {
  editing = $state<HeaderEdit | null>(null);
  /** The last rename's error, and the workspace (`folder|id`) it is of. */
  #error = $state.raw<{ key: string; text: string } | null>(null);
  readonly #hub: HubState;

  constructor(hub: HubState) {
    this.#hub = hub;
  }

  /** The error to show for workspace `id` of `folder`: none for another workspace. */
  errorFor(folder: string | null, id: string | null): string {
    const error = this.#error;
    return error && folder && id && error.key === `${folder}|${id}` ? error.text : '';
  }

  /** Another workspace shows: a field being edited closes and the error of another one is gone. */
  showing(folder: string | null, id: string | null): void {
    if (this.#error && this.#error.key !== `${folder}|${id}`) this.#error = null;
    this.editing = null;
  }

  /** Renames workspace `id` to the typed name, unless it is empty or the stored name. */
  async renameWorkspace(folder: string, id: string, typed: string, stored: string): Promise<void> {
    this.editing = null;
    const name = workspaceRename(typed, stored);
    if (name === null) return;
    if (await this.#send(folder, id, invokeCommand('workspace_rename', { folder, id, name })))
      await this.#hub.fullRefresh();
  }

  /**
   * Renames workspace `id`'s branch to the typed rest (the part after its prefix), unless it is
   * empty or what the field held; the pull request is read again for the new branch.
   */
  async renameBranch(folder: string, id: string, typed: string, held: string): Promise<void> {
    this.editing = null;
    const name = branchRename(typed, held);
    if (name === null) return;
    if (!(await this.#send(folder, id, invokeCommand('workspace_rename_branch', { folder, id, name })))) return;
    await this.#hub.fullRefresh();
    await this.#hub.pulls.load(folder, id, true);
  }

  /** Sends a rename; answers whether it went through, else keeps its error for the workspace. */
  async #send(folder: string, id: string, rename: Promise<unknown>): Promise<boolean> {
    try {
      await rename;
      this.#error = null;
      return true;
    } catch (error) {
      this.#error = { key: `${folder}|${id}`, text: errorText(error) };
      return false;
    }
  }
}
