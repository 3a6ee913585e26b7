// The hub window's state: the active project and chat, put together from the state of each concern
// (layout, projects, agents, transcript, composer, the chat's side lists), all reloaded through one
// refresh queue that the core's events feed. One instance per hub window, handed to its views
// through the context.

import { createContext } from 'svelte';
import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import { trackUiAction } from '../foundation/analytics';
import { showNotice } from './notices';
import type { Session } from './records';
import { kFullRefresh, RefreshQueue } from './RefreshQueue';
import { HistoryOffer } from './HistoryOffer.svelte';
import { HubVoice } from './HubVoice.svelte';
import { HubLayout, type HubView } from './HubLayout.svelte';
import { ProjectTrees } from './ProjectTrees.svelte';
import { AgentFacts } from './AgentFacts.svelte';
import { TranscriptState } from './TranscriptState.svelte';
import { ComposeState } from './ComposeState.svelte';
import { ChatSideLists, type WorkspaceFile } from './ChatSideLists.svelte';
import { HubEvents } from './HubEvents';
import { ChatTabsState } from './ChatTabsState.svelte';
import { FileTabsState } from './FileTabsState.svelte';
import { fileTabsKey } from './fileTabs';
import { PullRequestState } from './PullRequestState.svelte';
import { ChangesTabState } from './ChangesTabState.svelte';
import { SubAgentPanelState } from './SubAgentPanelState.svelte';
import { TasksBoardState } from './TasksBoardState.svelte';
import { workspaceBusy, type PanelChange } from './filesPanel';
import { workspaceRow } from './sidebar';

/** A workspace file open in the chat's centre column, at a line or range. */
export interface OpenFile {
  path: string;
  line?: number;
  end?: number;
  /** Jump to the file's first change. */
  first?: boolean;
  /** The turn range whose changes show (checkpoints; none for all changes since the branch started). */
  since?: string | null;
  until?: string | null;
}

/** The lists a changed chat reads again. */
const kChatKeys = ['transcript', 'tasks', 'checkpoints', 'changes', 'files'];

export class HubState {
  folder = $state<string | null>(null);
  active = $state.raw<Session | null>(null);
  pendingSid = $state<string | null>(null);
  vcs = $state.raw<{ git: boolean; branch?: string | null } | null>(null);
  now = $state(Date.now());
  creatingIn = $state<string | null>(null);
  busy = $state(false);
  loaded = $state(false);
  historyLoading = $state<string | null>(null);
  /** The workspace file shown in place of the transcript, or none: the open one of the file tabs. */
  openFile = $state.raw<OpenFile | null>(null);
  /** The file tabs of every workspace. */
  readonly files = new FileTabsState();
  /** A file to open once a chat of its workspace is the open one (picked in Go to file). */
  pendingFile = $state.raw<{ folder: string; wsId: string; path: string } | null>(null);
  /** Bumped whenever the workspace's files are read again: the Files tab reloads its tree. */
  filesStamp = $state(0);
  /**
   * The open file's view, asked before it is left: it runs the action at once or once the user
   * answers, or calls `stayed` when the user stays.
   */
  fileLeave: ((action: () => void, stayed?: () => void) => void) | null = null;

  readonly layout = new HubLayout();
  readonly trees = new ProjectTrees();
  readonly agents = new AgentFacts();
  readonly transcript = new TranscriptState(() => this.sid);
  readonly compose = new ComposeState(this);
  readonly side = new ChatSideLists(() => this.sid);
  /** The project history prompt, offered for a project that isn't a repository. */
  readonly history = new HistoryOffer();
  /** The voice's state, for the composer's voice button. */
  readonly voice = new HubVoice();
  /** The core's events, taken into this state. */
  readonly events = new HubEvents(this);
  /** The chat view's tab strip. */
  readonly tabs = new ChatTabsState(this);
  /** The pull request and Spotlight of the open chat's workspace: the chat header's and the Checks tab's. */
  readonly pulls = new PullRequestState(() =>
    this.fileKey ? `${this.folder}|${this.active?.workspace_id || 'main'}` : null,
  );
  /** Which changes the right pane's Changes tab shows. */
  readonly changesTab = new ChangesTabState({
    chat: () => ({ folder: this.folder, sid: this.sid, id: this.#workspaceId() }),
    workspaceChanges: () => this.side.changes,
    checkpoints: () => this.side.checkpoints,
    note: (error) => this.note(error),
    showTab: () => this.layout.showRightTab('changes'),
    showFile: (file) => this.showFile(file),
  });
  /** The sub-agent panel over the chat view: `subAgents.open(id)` shows it at a sub-agent. */
  readonly subAgents = new SubAgentPanelState({
    sid: () => this.sid,
    send: (text) => this.compose.sendText(text),
  });
  /** The Tasks tab's scope and its board across projects. */
  readonly tasksBoard = new TasksBoardState();

  #queue: RefreshQueue;
  #firstLoad = true;
  #tasksTimer: ReturnType<typeof setTimeout> | null = null;

  constructor() {
    this.#queue = new RefreshQueue(
      (keys) => this.#process(keys),
      (error) => console.warn('[hub] refresh failed', error),
    );
  }

  get sid(): string | null {
    return this.active?.id ?? null;
  }

  /** The chat shown as selected: the one being opened, else the active one. */
  get highlighted(): string | null {
    return this.pendingSid ?? this.active?.id ?? null;
  }

  get running(): boolean {
    return this.active?.status === 'running';
  }

  /** An agent works in the open chat's workspace: this chat or another of its chats runs a turn. */
  get workspaceBusy(): boolean {
    const chats = this.folder ? (this.trees.tree[this.folder]?.sessions ?? []) : [];
    return this.running || workspaceBusy(chats, this.#workspaceId());
  }

  /** The view as shown: the home overview whenever no chat is open. */
  get shownView(): HubView {
    const view = this.layout.view;
    if (view === 'hub' && (!this.folder || (!this.active && !this.pendingSid))) return 'home';
    return view;
  }

  get firstLoad(): boolean {
    return this.#firstLoad;
  }

  refresh(...keys: string[]): Promise<void> {
    return this.#queue.request(...keys);
  }

  fullRefresh(): Promise<void> {
    return this.#queue.request(...kFullRefresh);
  }

  /**
   * Pages the transcript's window one page older or newer at once, beside the refresh queue: a
   * page the user scrolled to must not wait for a refresh round's slower lists (git changes, the
   * project tree) to finish.
   */
  async pageTranscript(which: 'older' | 'newer'): Promise<void> {
    const folder = this.folder;
    const sid = this.sid;
    if (folder && sid) await this.transcript.loadPage(folder, sid, which);
  }

  /** Loads the page that holds an entry unless the window has it, and shows the entry. */
  async jumpToEntry(o: number): Promise<void> {
    const folder = this.folder;
    const sid = this.sid;
    if (folder && sid) await this.transcript.jumpToEntry(folder, sid, o);
  }

  /** Opens the settings page another window queued for the hub, when there is one. */
  async takeSettingsPage(): Promise<void> {
    const page = await invokeCommand('hub_take_settings_page');
    if (page !== null) this.layout.openSettings(page);
  }

  /** After the first load: back to the chat view when it was last shown and a chat is open. */
  restoreView(): void {
    this.layout.restoreView(this.active !== null);
  }

  /**
   * The first load is done: the view shown before the restart comes back, and what other windows
   * queued for the hub (a settings page, a chat to open, a new project) opens.
   */
  async afterFirstLoad(): Promise<void> {
    this.loaded = true;
    invokeCommand('analytics_hub_ready').catch(() => {});
    this.restoreView();
    await this.takeSettingsPage().catch((e) => console.warn('[hub] settings page', e));
    await this.takeOpenChat();
    await this.takeNewProject();
  }

  /** Opens the chat another window queued for the hub (the board, the notch), when there is one. */
  async takeOpenChat(): Promise<void> {
    const chat = await invokeCommand('hub_take_open_chat');
    if (chat?.folder && chat.sid) await this.openChat(chat.folder, chat.sid, chat.via ?? 'notch');
  }

  /** Opens the project folder another window queued for the hub (the onboarding, the notch), when there is one. */
  async takeNewProject(): Promise<void> {
    const folder = await invokeCommand('hub_take_new_project');
    if (folder) await this.openFolder(folder);
  }

  /** Shows a failed user action as an error notice. */
  note(error: unknown): void {
    showNotice(errorText(error));
  }

  // ---- Refresh processing -------------------------------------------------------------------

  async #process(keys: ReadonlySet<string>): Promise<void> {
    const want = new Set(keys);
    // The projects' tree loads beside the active chat and the chat's own lists: none waits for
    // another, so the sidebar's rows come as soon as the core has them.
    const trees = [...want].filter((k) => k.startsWith('tree:')).map((k) => k.slice(5));
    const treeJob = trees.length ? this.#loadTrees(trees.includes('*') ? null : trees) : Promise.resolve();
    if (want.has('active')) {
      const changed = await this.#readActive(want.has('vcs'), trees);
      if (changed) for (const key of kChatKeys) want.add(key);
    }
    const voiceJob = want.has('voice') ? this.voice.read() : Promise.resolve();
    const folder = this.folder;
    const sid = this.sid;
    if (!folder || !sid) {
      this.transcript.clear();
      this.side.clear();
      await Promise.all([treeJob, voiceJob]);
      return;
    }
    const jobs: Promise<unknown>[] = [treeJob, voiceJob];
    if (want.has('latest')) jobs.push(this.transcript.loadNewest(folder, sid));
    else if (want.has('transcript')) jobs.push(this.transcript.follow(folder, sid));
    if (want.has('older')) jobs.push(this.transcript.loadPage(folder, sid, 'older'));
    if (want.has('newer')) jobs.push(this.transcript.loadPage(folder, sid, 'newer'));
    if (want.has('tasks')) jobs.push(this.side.loadTasks(folder, sid));
    if (want.has('checkpoints')) jobs.push(this.side.loadCheckpoints(folder, sid));
    if (want.has('changes')) jobs.push(this.side.loadChanges(folder, sid, this.#workspaceId()));
    if (want.has('files')) {
      this.filesStamp++;
      jobs.push(this.loadFiles());
    }
    await Promise.all(jobs);
    const pending = this.pendingFile;
    if (pending && pending.folder === folder && pending.wsId === this.#workspaceId() && this.sid === sid) {
      this.pendingFile = null;
      this.showFile({ path: pending.path });
    }
  }

  #workspaceId(): string {
    return this.active?.workspace_id || 'main';
  }

  async #loadTrees(folders: string[] | null): Promise<void> {
    await this.trees.load(folders);
    this.agents.loadOnce();
  }

  /** Reads the active project and chat; answers whether the chat changed. */
  /** `loading`: the projects whose trees are being loaded meanwhile ("*" for all). */
  async #readActive(wantVcs: boolean, loading: readonly string[]): Promise<boolean> {
    // Both asked at once: the chat is only taken when there is a project.
    const [folder, chat] = await Promise.all([invokeCommand('lumo_active'), invokeCommand('session_active')]);
    const projectChanged = folder !== this.folder;
    this.folder = folder || null;
    if (!this.folder) {
      const changed = this.active !== null;
      this.active = null;
      if (changed) this.#resetChat(null);
      return changed;
    }
    if (!this.trees.tree[this.folder] && !loading.includes('*') && !loading.includes(this.folder))
      void this.#loadTrees([this.folder]).catch((e) => console.warn('[hub] tree', e));
    if (wantVcs || projectChanged) {
      const shown = this.folder;
      invokeCommand('project_vcs', { folder: shown }).then(
        (vcs) => {
          this.vcs = vcs;
          if (!vcs.git && shown === this.folder) void this.history.offer(shown, this.trees.nameOf(shown));
        },
        () => (this.vcs = null),
      );
    }
    const before = this.active?.id ?? null;
    this.active = chat ?? null;
    if (chat && this.pendingSid === chat.id) this.pendingSid = null;
    if (!chat && this.layout.view === 'hub' && !this.pendingSid) this.layout.view = 'home';
    const changed = (chat?.id ?? null) !== before;
    if (changed) this.#resetChat(chat);
    return changed;
  }

  #resetChat(chat: Session | null): void {
    this.compose.switchChat(this.transcript.cursorSid, chat?.id ?? null);
    this.transcript.reset(chat?.id ?? null, chat?.status === 'running');
    this.side.files = [];
    // The chat shows, not a file of its workspace; only the window's first load brings back the
    // file that was open before.
    const on = this.fileKey ? this.files.of(this.fileKey).on : null;
    if (this.#firstLoad && on) this.openFile = { path: on };
    else {
      if (this.fileKey) this.files.leave(this.fileKey);
      this.openFile = null;
    }
    this.#firstLoad = false;
  }

  // ---- Actions --------------------------------------------------------------------------------

  /** Opens a chat; false when it could not be opened (it is gone, say). */
  async openChat(folder: string, sid: string, via: string): Promise<boolean> {
    // Another chat takes the open file's place: its unsaved edits are asked about first.
    if (
      this.openFile &&
      !(await new Promise((go) =>
        this.leaveFileThen(
          () => go(true),
          () => go(false),
        ),
      ))
    )
      return false;
    trackUiAction('chat', 'open', { via });
    this.pendingSid = sid;
    try {
      await invokeCommand('session_open', { folder, sid });
    } catch (error) {
      this.pendingSid = null;
      this.note(error);
      return false;
    }
    if (folder !== this.folder) {
      try {
        await invokeCommand('lumo_set_active', { folder });
      } catch (error) {
        console.warn('[hub] lumo_set_active', error);
      }
    }
    this.layout.setView('hub');
    await this.fullRefresh();
    if (this.pendingSid === sid) this.pendingSid = null;
    return true;
  }

  /** No chat is open any more: the chat view empties and the hub goes home. */
  leaveChat(): void {
    const had = this.active !== null;
    this.active = null;
    this.pendingSid = null;
    if (had) this.#resetChat(null);
    this.layout.setView('home');
  }

  async newChat(folder: string, workspace: string): Promise<void> {
    if (workspace === 'new') this.creatingIn = folder;
    this.busy = true;
    try {
      await invokeCommand('session_new', { folder, harness: null, workspace });
      this.layout.setView('hub');
    } catch (error) {
      this.note(error);
    } finally {
      this.busy = false;
      this.creatingIn = null;
    }
    await this.fullRefresh();
  }

  async openFolder(folder: string): Promise<void> {
    try {
      const chats = await this.trees.loadChats(folder);
      const first = chats.find((c) => !(c.imported && c.hidden) && !c.archived);
      if (first) {
        await this.openChat(folder, first.id, 'folder');
        return;
      }
      this.layout.setView('hub');
      this.layout.createSheet = { preset: folder };
    } catch (error) {
      this.note(error);
    }
  }

  /** The key of the open chat's workspace's file tabs; none without a chat. */
  get fileKey(): string | null {
    return this.folder && this.active ? fileTabsKey(this.folder, this.active.workspace_id) : null;
  }

  /** Shows a file of the chat's workspace in its tab (a preview tab unless kept). */
  showFile(file: OpenFile, keep = false): void {
    const show = () => {
      const key = this.fileKey;
      if (!key) return;
      this.files.open(key, file.path, keep);
      this.openFile = file;
    };
    // Another file takes the open one's place: its unsaved edits are asked about first.
    if (this.openFile && this.openFile.path !== file.path) this.leaveFileThen(show);
    else show();
  }

  /** Runs `action` once the open file may be left (its unsaved edits saved or dropped). */
  leaveFileThen(action: () => void, stayed?: () => void): void {
    if (this.openFile && this.fileLeave) this.fileLeave(action, stayed);
    else action();
  }

  /** Back to the chat: the open file's tab stays. */
  leaveFile(): void {
    this.leaveFileThen(() => {
      if (this.fileKey) this.files.leave(this.fileKey);
      this.openFile = null;
    });
  }

  /** Closes a file's tab; when it was the open one, its neighbour shows, else the chat. */
  closeFile(path: string): void {
    const close = () => {
      const key = this.fileKey;
      if (!key) return;
      const on = this.files.close(key, path).on;
      if (this.openFile?.path === path) this.openFile = on ? { path: on } : null;
    };
    if (this.openFile?.path === path) this.leaveFileThen(close);
    else close();
  }

  /** A file of a workspace: shown at once in the open chat's, else once that workspace's latest chat (or a new one) opens. */
  async openFileIn(folder: string, wsId: string, path: string): Promise<void> {
    if (folder === this.folder && wsId === this.#workspaceId()) return this.showFile({ path });
    this.pendingFile = { folder, wsId, path };
    const latest = workspaceRow(this.trees.viewOf(folder), wsId)?.latest;
    if (latest) await this.openChat(folder, latest.id, 'files');
    else await this.newChat(folder, wsId);
    // The workspace's chat didn't open: the file waits no longer.
    if (this.pendingFile?.folder === folder && this.pendingFile.wsId === wsId) this.pendingFile = null;
  }

  /** The Files tab changed the workspace's files: the file tabs under a renamed or deleted path follow. */
  filesChanged(change: PanelChange): void {
    const key = this.fileKey;
    if (!key || change.kind === 'new') return;
    const on = this.files.of(key).on;
    const ws =
      change.kind === 'rename' && change.to
        ? this.files.rename(key, change.path, change.to)
        : this.files.remove(key, change.path);
    if (this.openFile && this.openFile.path === on && ws.on !== on)
      this.openFile = ws.on ? { ...(change.kind === 'rename' ? this.openFile : {}), path: ws.on } : null;
  }

  async loadFiles(): Promise<void> {
    const folder = this.folder;
    const sid = this.sid;
    if (folder && sid) await this.side.loadFiles(folder, sid, this.#workspaceId());
  }

  /** Marks a finished chat as seen while the user looks at it. */
  markSeen(hasFocus: boolean): void {
    const chat = this.active;
    if (!chat || !this.folder || this.shownView !== 'hub' || !hasFocus) return;
    if ((chat.ended_at ?? 0) > (chat.seen_at ?? 0))
      invokeCommand('chat_seen', { folder: this.folder, sid: chat.id }).catch(() => {});
  }

  /** Refreshes all projects' tasks at most once per half second from events. */
  scheduleAllTasks(run: () => void): void {
    if (this.#tasksTimer) return;
    this.#tasksTimer = setTimeout(() => {
      this.#tasksTimer = null;
      run();
    }, 500);
  }

  dispose(): void {
    if (this.#tasksTimer) clearTimeout(this.#tasksTimer);
  }
}

export const [getHub, setHub] = createContext<HubState>();
