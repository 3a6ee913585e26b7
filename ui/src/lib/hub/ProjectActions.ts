// What the sidebar and the Checks tab do to a project's chats and workspaces (pin, rename, archive,
// restore and delete) and to the project list (remove a project from it). A failure shows as an error notice, and every action ends with a full refresh
// so the sidebar shows the core's lists as they are now.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import { confirm } from '../input/dialogs';
import type { HubState } from './HubState.svelte';
import { showNotice } from './notices';
import type { Session, Workspace } from './records';
import type { WorkspaceRow } from './sidebar';
import {
  archiveMergedNote,
  archiveMergedQuestion,
  archiveQuestion,
  deleteQuestion,
  lifecycleTitle,
  mergedToArchive,
} from './workspaceLifecycle';

/** A lifecycle question: a refused or failed dialog counts as no. */
function ask(text: string, okLabel: string): Promise<boolean> {
  return confirm(text, { kind: 'warning', okLabel, cancelLabel: 'Cancel' }).catch(() => false);
}

export class ProjectActions {
  readonly #hub: HubState;

  constructor(hub: HubState) {
    this.#hub = hub;
  }

  async #run(pending: Promise<unknown>): Promise<void> {
    try {
      await pending;
    } catch (error) {
      this.#hub.note(errorText(error));
    }
    await this.#hub.fullRefresh();
  }

  /** `place`: where the pin goes, or null to unpin. */
  pinChat(folder: string, sid: string, place: string | null): Promise<void> {
    return this.#run(invokeCommand('session_pin', { folder, sid, place }));
  }

  pinWorkspace(folder: string, id: string, place: string | null): Promise<void> {
    return this.#run(invokeCommand('workspace_pin', { folder, id, place }));
  }

  renameChat(folder: string, sid: string, title: string): Promise<void> {
    return this.#run(invokeCommand('session_rename', { folder, sid, title }));
  }

  renameWorkspace(folder: string, id: string, name: string): Promise<void> {
    return this.#run(invokeCommand('workspace_rename', { folder, id, name }));
  }

  /** Archives a chat (`archived` true) or brings it back from the archive. */
  archiveChat(folder: string, sid: string, archived: boolean): Promise<void> {
    return this.#run(invokeCommand('session_archive', { folder, sid, archived }));
  }

  archiveWorkspace(folder: string, id: string): Promise<void> {
    return this.#run(invokeCommand('workspace_archive', { folder, id }));
  }

  restoreWorkspace(folder: string, id: string): Promise<void> {
    return this.#run(invokeCommand('workspace_restore', { folder, id }));
  }

  /** Takes a project off the list; its folder and its chats stay where they are. */
  forgetProject(folder: string): Promise<void> {
    return this.#run(invokeCommand('projects_forget', { folder }));
  }

  /** Deletes a chat; the hub goes home when it was the open one. */
  async deleteChat(folder: string, sid: string): Promise<void> {
    await this.#run(invokeCommand('session_delete', { folder, sid }));
    if (sid === this.#hub.sid) this.#hub.layout.setView('home');
  }

  /** Archives a workspace once the user agrees; `first`: its first listed live chat. */
  async askArchiveWorkspace(folder: string, ws: Workspace, first: Session | undefined): Promise<void> {
    const title = lifecycleTitle(ws, first, folder === this.#hub.folder);
    if (await ask(archiveQuestion(title, ws), 'Archive')) await this.archiveWorkspace(folder, ws.id);
  }

  /** Deletes a workspace, its branch and chats once the user agrees; the hub goes home when the open chat was one of them. */
  async askDeleteWorkspace(folder: string, ws: Workspace, chats: readonly Session[]): Promise<void> {
    const running = chats.some((chat) => chat.status === 'running');
    if (!(await ask(deleteQuestion(ws, chats[0], chats.length, running), 'Delete'))) return;
    const open = this.#hub.sid;
    await this.#run(invokeCommand('workspace_delete', { folder, id: ws.id }));
    if (open && chats.some((chat) => chat.id === open)) this.#hub.layout.setView('home');
  }

  /** Archives a project's merged workspaces once the user agrees; the core's answer shows as a notice. */
  async askArchiveMerged(folder: string, rows: readonly WorkspaceRow[]): Promise<void> {
    const taken = mergedToArchive(rows);
    if (taken.length === 0) return;
    const titles = taken.map((row) => lifecycleTitle(row.ws, row.latest, folder === this.#hub.folder));
    if (!(await ask(archiveMergedQuestion(titles), 'Archive'))) return;
    try {
      showNotice(archiveMergedNote(await invokeCommand('workspaces_archive_merged', { folder })), 'info');
    } catch (error) {
      this.#hub.note(errorText(error));
    }
    await this.#hub.fullRefresh();
  }
}
