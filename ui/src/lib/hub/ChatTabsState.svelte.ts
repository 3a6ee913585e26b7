// The chat view's tab strip: the chats and open files of the active chat's workspace, the tab
// being renamed, the question a closing tab asks, and selecting, renaming and closing tabs.

import { invokeCommand } from '../bridge';
import { readSettings } from '../foundation/settings';
import { busyQuestion, chatTabs, currentTab, numberedTab, steppedTab, tabList, type TabRef } from './chatTabs';
import type { FileTab } from './fileTabs';
import type { HubState } from './HubState.svelte';
import type { Session } from './records';

/** The question a closing tab shows: about its working agent, or about what else still runs. */
export type CloseQuestion = { sid: string; kind: 'running' } | { sid: string; kind: 'busy'; text: string };

/** How far a close has come: past the question about the working agent, past the one about the rest. */
export interface CloseAnswers {
  confirmed?: boolean;
  stopAnswered?: boolean;
}

export class ChatTabsState {
  /** The chat whose tab is a title field. */
  renaming = $state<string | null>(null);
  question = $state.raw<CloseQuestion | null>(null);
  menuOpen = $state(false);
  readonly #hub: HubState;

  constructor(hub: HubState) {
    this.#hub = hub;
  }

  /** The active chat's workspace. */
  get workspace(): string {
    return this.#hub.active?.workspace_id || 'main';
  }

  /** The chats with a tab. */
  get chats(): Session[] {
    const hub = this.#hub;
    if (!hub.folder || !hub.active) return [];
    const sessions = hub.trees.tree[hub.folder]?.sessions ?? [];
    // The active chat's own record is the freshest, and it has its tab even before the project's
    // list has it.
    const active = hub.active;
    const others = sessions.filter((chat) => chat.id !== active.id);
    return chatTabs([...others, active], this.workspace);
  }

  /** The chat the voice listens to, when it listens to one: its tab and menu row show the mark. */
  get voiceChat(): string | null {
    const status = this.#hub.voice.status;
    return status?.live && !status.down && !status.router ? (status.focused ?? null) : null;
  }

  /** The files of the workspace with a tab. */
  get files(): FileTab[] {
    const key = this.#hub.fileKey;
    return key ? this.#hub.files.of(key).tabs : [];
  }

  /** The tabs the keys and the menu step through. */
  get list(): TabRef[] {
    return tabList(
      this.chats,
      this.files.map((tab) => tab.path),
    );
  }

  get current(): number {
    return currentTab(this.list, this.#hub.openFile?.path ?? null, this.#hub.highlighted);
  }

  /** The chat of a tab as the strip knows it (the active chat's record is the freshest). */
  chat(sid: string): Session | undefined {
    return this.chats.find((chat) => chat.id === sid);
  }

  /** Selects a tab; leaving the open file asks it first (about unsaved edits). */
  select(tab: TabRef | null): Promise<void> {
    const open = this.#hub.openFile;
    if (!tab || !open || (tab.kind === 'file' && tab.id === open.path)) return this.#select(tab);
    let done = Promise.resolve();
    this.#hub.leaveFileThen(() => (done = this.#select(tab)));
    return done;
  }

  async #select(tab: TabRef | null): Promise<void> {
    const hub = this.#hub;
    if (!tab || !hub.folder) return;
    if (tab.kind === 'chat') {
      if (tab.id === hub.sid) {
        hub.openFile = null;
        return;
      }
      await hub.openChat(hub.folder, tab.id, 'tab');
    } else hub.showFile({ path: tab.id });
  }

  /** A double-click on a file's tab keeps it open. */
  keepFile(path: string): void {
    const key = this.#hub.fileKey;
    if (key) this.#hub.files.keep(key, path);
  }

  /** Ctrl+Tab and its kin: the next (1) or previous (-1) tab. */
  step(step: 1 | -1): Promise<void> {
    return this.select(steppedTab(this.list, this.current, step));
  }

  /** Ctrl+<n>: the n-th tab. */
  jump(n: number): Promise<void> {
    return this.select(numberedTab(this.list, n));
  }

  /** A new chat in the active chat's workspace. */
  newChat(): Promise<void> {
    const hub = this.#hub;
    return hub.folder ? hub.newChat(hub.folder, this.workspace) : Promise.resolve();
  }

  startRename(sid: string | null): void {
    if (sid) this.renaming = sid;
  }

  /** The rename field's answer; an empty title renames nothing. A failure is logged, the title stays. */
  async rename(sid: string, title: string): Promise<void> {
    if (this.renaming === sid) this.renaming = null;
    const hub = this.#hub;
    const trimmed = title.trim();
    if (!trimmed || !hub.folder) return;
    try {
      await invokeCommand('session_rename', { folder: hub.folder, sid, title: trimmed });
    } catch (error) {
      console.warn('[hub] session_rename', error);
    }
    await hub.fullRefresh();
  }

  /**
   * Closes a chat's tab: a working agent is asked about first (when the settings want it), then
   * what else still runs for the chat; then its terminals and run script end (the agent keeps
   * working) and the chat is hidden. When the closed chat was the open one and no other takes its
   * place, the hub goes home.
   */
  async close(sid: string, answers: CloseAnswers = {}): Promise<void> {
    const hub = this.#hub;
    const folder = hub.folder;
    if (!folder) return;
    this.question = null;
    if (!answers.confirmed && this.chat(sid)?.status === 'running' && (await this.#confirmRunning())) {
      this.question = { sid, kind: 'running' };
      return;
    }
    if (!answers.stopAnswered) {
      let items: string[] = [];
      try {
        items = (await invokeCommand('chat_busy', { folder, sid })) ?? [];
      } catch (error) {
        console.warn('[hub] chat_busy', error);
      }
      if (items.length) {
        this.question = { sid, kind: 'busy', text: busyQuestion(items) };
        return;
      }
    }
    try {
      await invokeCommand('chat_end', { folder, sid });
    } catch (error) {
      console.warn('[hub] chat_end', error);
    }
    const wasActive = hub.sid === sid;
    let next: Session | null;
    try {
      next = await invokeCommand('session_hide', { folder, sid });
    } catch (error) {
      hub.note(error);
      return;
    }
    if (!next && wasActive) hub.leaveChat();
    await hub.fullRefresh();
  }

  /** Ctrl+W: the open file's tab closes, else the open chat's. */
  closeActive(): Promise<void> {
    const hub = this.#hub;
    if (hub.openFile) {
      hub.closeFile(hub.openFile.path);
      return Promise.resolve();
    }
    const sid = hub.highlighted;
    return sid ? this.close(sid) : Promise.resolve();
  }

  dropQuestion(): void {
    this.question = null;
  }

  async #confirmRunning(): Promise<boolean> {
    try {
      return (await readSettings()).confirm_close_running === true;
    } catch (error) {
      console.warn('[hub] settings', error);
      return false;
    }
  }
}
