// The hub window's state: the active project and chat, the projects' tree, the open chat's
// transcript window, live rows and side lists, all reloaded through one refresh queue that the
// core's events feed. One instance per hub window, handed to its views through the context.

import { createContext } from 'svelte';
import { invokeCommand, kConnectionLost, type ChangedFile, type HarnessStatus } from '../bridge';
import { errorText } from '../foundation/errors';
import { trackUiAction } from '../foundation/analytics';
import { LiveRows, kRefreshKinds, type LiveEvent } from './liveRows';
import { showNotice } from './notices';
import { kNoChatList, mergeChatList, type ChatList } from './chatList';
import type { Project, Session, Workspace } from './records';
import { projectView, type ProjectView } from './sidebar';
import { kFullRefresh, RefreshQueue } from './RefreshQueue';
import {
  appendPage,
  emptyWindow,
  kPageSize,
  mergeSince,
  prependPage,
  settleOptimistic,
  windowFromPage,
  type Entry,
  type TranscriptPage,
  type TranscriptWindow,
} from './transcript';
import { activityLabel } from './entries';
import { HistoryOffer } from './HistoryOffer.svelte';
import { putBack, requestReachedTranscript } from './sending';
import { kPanelKey, panelStateText, readPanelState, type PanelState, type SetupFocus } from './bottomPanel';

export type HubView = 'home' | 'hub' | 'settings' | 'whatsnew' | 'voicelog';
export type RightTab = 'changes' | 'files' | 'checks' | 'tasks';

/** What the Setup & Run sheet opens for. */
export interface SetupSheetRequest {
  folder: string;
  wsId: string | null;
  wsName: string;
  sid: string | null;
  focus: SetupFocus;
}

export interface ProjectTree {
  ws: Workspace[];
  sessions: Session[];
}

export interface TaskItem {
  id: string;
  title: string;
  status: 'done' | 'ongoing' | 'pending';
  note?: string;
  done_at?: number;
}

/** A workspace file open in the chat's centre column, at a line or range. */
export interface OpenFile {
  path: string;
  line?: number;
  end?: number;
}

export interface ScrollMemory {
  o: number;
  dy: number;
  end: number;
}

interface Cursor {
  sid: string | null;
  offset: number;
  gen: number;
}

const kNoTree: ProjectTree = { ws: [], sessions: [] };

/** The views the hub remembers across restarts: only the chat view, and only with a chat. */
export const kViewKey = 'lumo.hubView';
export const kPanesKey = 'lumo.panes';

function readJson(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

/** The chat's task list from `tasks_read`'s JSON text; unreadable text gives none. */
export function parseTasks(text: string | null): TaskItem[] {
  let data: unknown;
  try {
    data = JSON.parse(text ?? '');
  } catch {
    return [];
  }
  const list = Array.isArray(data)
    ? data
    : Array.isArray((data as { tasks?: unknown })?.tasks)
      ? (data as { tasks: unknown[] }).tasks
      : [];
  return list
    .filter((t): t is Record<string, unknown> => !!t && typeof t === 'object')
    .map((t) => {
      const raw = String(t.status ?? '');
      const status =
        raw === 'done' || raw === 'completed'
          ? 'done'
          : raw === 'ongoing' || raw === 'in_progress'
            ? 'ongoing'
            : 'pending';
      const item: TaskItem = {
        id: String(t.id ?? t.title ?? Math.random().toString(36).slice(2)),
        title: String(t.title ?? ''),
        status,
      };
      if (typeof t.note === 'string') item.note = t.note;
      if (typeof t.done_at === 'number') item.done_at = t.done_at;
      return item;
    });
}

export class HubState {
  folder = $state<string | null>(null);
  active = $state.raw<Session | null>(null);
  pendingSid = $state<string | null>(null);
  view = $state<HubView>('home');
  /** The settings page shown when the view is `settings`. */
  settingsPage = $state('voice');
  /** The view the settings return to. */
  #beforeSettings: HubView = 'home';
  projects = $state.raw<Project[]>([]);
  tree = $state.raw<Record<string, ProjectTree>>({});
  vcs = $state.raw<{ git: boolean; branch?: string | null } | null>(null);
  harnesses = $state.raw<HarnessStatus[]>([]);
  /** The agent picked on the Agents settings page and the GitHub client's state, kept while the
   *  hub runs. */
  settingsAgent = $state('claude');
  gh = $state.raw<unknown>(null);
  needs = $state.raw<Record<string, boolean>>({});
  lastActivity = $state.raw<Record<string, string>>({});
  now = $state(Date.now());
  creatingIn = $state<string | null>(null);
  busy = $state(false);
  loaded = $state(false);
  /** The workspace file shown in place of the transcript, or none. */
  openFile = $state.raw<OpenFile | null>(null);
  /** The new-chat sheet, open with an optional project to preselect. */
  createSheet = $state.raw<{ preset: string | null } | null>(null);
  /** The Setup & Run sheet: a project, and the chat's workspace when opened from its panel. */
  setupSheet = $state.raw<SetupSheetRequest | null>(null);
  /** The "Import chats from agents" dialog's project, while it is open. */
  importSheet = $state.raw<{ folder: string; project: string } | null>(null);
  /** The project history prompt, offered for a project that isn't a repository. */
  readonly history = new HistoryOffer();
  /** Bumped when the Setup & Run sheet closes, so the bottom panel reads its state again. */
  setupStamp = $state(0);
  /** The bottom panel's open state and height. */
  panel = $state<PanelState>({ open: false, height: 240 });

  // The open chat.
  window = $state.raw<TranscriptWindow>(emptyWindow());
  optimistic = $state.raw<Entry[]>([]);
  live = $state.raw<LiveEvent[]>([]);
  newerAway = $state(false);
  sending = $state(false);
  /** Per chat, whether its last busy send was steered (true) or queued (false); for the key hint. */
  steered = $state.raw<Record<string, boolean>>({});
  stopping = $state(false);
  historyLoading = $state<string | null>(null);
  tasks = $state.raw<TaskItem[]>([]);
  checkpoints = $state.raw<{ n: number; prompt?: string; ts: number }[]>([]);
  changes = $state.raw<ChangedFile[]>([]);
  files = $state.raw<string[]>([]);
  draft = $state('');
  draftPaths = $state.raw<string[]>([]);
  /** Bumped when the view must jump to the newest entry (a send, a reset). */
  stickRequest = $state(0);
  /** Set when the transcript should show a given entry position. */
  jumpTo = $state<number | null>(null);

  // Settings and layout.
  showAllSteps = $state(true);
  chatWidth = $state('wide');
  stepStyle = $state('indented');
  promptOutline = $state(10);
  panes = $state({ left: true, right: true });
  rightTab = $state<RightTab>('changes');

  readonly scrollMemory = new Map<string, ScrollMemory>();
  /** Whether the transcript view follows the newest entry; the view keeps it. */
  sticking = true;
  #drafts = new Map<string, { text: string; paths: string[] }>();
  #cursor: Cursor = { sid: null, offset: 0, gen: 0 };
  /** The page before the window, fetched ahead so that scrolling back shows it at once. */
  #ahead: { sid: string; before: number; gen: number; page: Promise<TranscriptPage | null> } | null = null;
  #liveRows = new LiveRows();
  /** Each project's chat list as last fetched, with the version of the core's list it is. */
  #chatLists = new Map<string, ChatList>();
  /** The sidebar's view of each project, made again only when its tree or `needs` changed. */
  #views = new WeakMap<ProjectTree, { needs: Readonly<Record<string, boolean>>; view: ProjectView }>();
  #queue: RefreshQueue;
  #firstLoad = true;
  #tasksTimer: ReturnType<typeof setTimeout> | null = null;

  constructor() {
    this.#queue = new RefreshQueue(
      (keys) => this.#process(keys),
      (error) => console.warn('[hub] refresh failed', error),
    );
    const panes = readJson(kPanesKey) as { left?: unknown; right?: unknown } | null;
    this.panes = { left: panes?.left !== false, right: panes?.right !== false };
    try {
      this.panel = readPanelState(localStorage.getItem(kPanelKey));
    } catch {
      // Without storage the panel starts closed.
    }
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

  /** The view as shown: the home overview whenever no chat is open. */
  get shownView(): HubView {
    if (this.view === 'hub' && (!this.folder || (!this.active && !this.pendingSid))) return 'home';
    return this.view;
  }

  /** The sidebar's view of a project: its workspace rows, states and lists. */
  viewOf(folder: string): ProjectView {
    const tree = this.tree[folder] ?? kNoTree;
    const needs = this.needs;
    const known = this.#views.get(tree);
    if (known && known.needs === needs) return known.view;
    const view = projectView(tree.ws, tree.sessions, needs);
    this.#views.set(tree, { needs, view });
    return view;
  }

  refresh(...keys: string[]): Promise<void> {
    return this.#queue.request(...keys);
  }

  /**
   * Pages the transcript's window one page older or newer at once, beside the refresh queue: a
   * page the user scrolled to must not wait for a refresh round's slower lists (git changes, the
   * project tree) to finish.
   */
  async pageTranscript(which: 'older' | 'newer'): Promise<void> {
    const folder = this.folder;
    const sid = this.sid;
    if (folder && sid) await this.#loadPage(folder, sid, which);
  }

  fullRefresh(): Promise<void> {
    return this.#queue.request(...kFullRefresh);
  }

  setView(view: HubView): void {
    if (this.view === view) return;
    if (view === 'settings') this.#beforeSettings = this.view;
    this.view = view;
    if (view !== 'settings' && view !== 'whatsnew') {
      try {
        localStorage.setItem(kViewKey, view);
      } catch {
        // Storage may be unavailable; the view is then not remembered.
      }
    }
    trackUiAction('hub', 'view', { view });
  }

  /** Shows the settings at `page`, or at the page they last showed. */
  openSettings(page?: string): void {
    if (page !== undefined) this.settingsPage = page;
    this.setView('settings');
  }

  /** Leaves the settings for the view they were opened from. */
  leaveSettings(): void {
    if (this.view === 'settings') this.setView(this.#beforeSettings);
  }

  /** Opens the settings page another window queued for the hub, when there is one. */
  async takeSettingsPage(): Promise<void> {
    const page = await invokeCommand('hub_take_settings_page');
    if (page !== null) this.openSettings(page);
  }

  /** After the first load: back to the chat view when it was last shown and a chat is open. */
  restoreView(): void {
    let stored: string | null = null;
    try {
      stored = localStorage.getItem(kViewKey);
    } catch {
      // No storage: the home view stays.
    }
    if (stored === 'hub' && this.active) this.view = 'hub';
  }

  setPanes(panes: { left: boolean; right: boolean }): void {
    this.panes = panes;
    try {
      localStorage.setItem(kPanesKey, JSON.stringify(panes));
    } catch {
      // Not remembered without storage.
    }
  }

  savePanel(): void {
    try {
      localStorage.setItem(kPanelKey, panelStateText(this.panel));
    } catch {
      // Not remembered without storage.
    }
  }

  /** Ctrl+`: shows the bottom panel (and the right pane with it) or hides it. */
  togglePanel(): void {
    if (!this.panel.open || !this.panes.right) {
      if (!this.panes.right) this.setPanes({ ...this.panes, right: true });
      this.panel = { ...this.panel, open: true };
    } else this.panel = { ...this.panel, open: false };
    this.savePanel();
  }

  closeSetupSheet(): void {
    this.setupSheet = null;
    this.setupStamp++;
  }

  applySettings(settings: Record<string, unknown>): void {
    this.showAllSteps = settings.show_all_steps !== false;
    this.chatWidth = ['comfortable', 'wide', 'full'].includes(String(settings.chat_width))
      ? String(settings.chat_width)
      : 'wide';
    this.stepStyle = ['spacious', 'compact', 'indented', 'timeline', 'quiet'].includes(String(settings.step_style))
      ? String(settings.step_style)
      : 'indented';
    const outline = Number(settings.prompt_outline);
    this.promptOutline =
      Number.isFinite(outline) && settings.prompt_outline !== null
        ? Math.min(50, Math.max(3, Math.round(outline)))
        : 10;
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
      if (changed) for (const key of ['transcript', 'tasks', 'checkpoints', 'changes', 'files']) want.add(key);
    }
    if (want.has('voice')) {
      // The voice button's state is the composer's; failures count as off.
    }
    const folder = this.folder;
    const sid = this.sid;
    if (!folder || !sid) {
      this.window = emptyWindow();
      this.optimistic = [];
      this.tasks = [];
      this.changes = [];
      this.checkpoints = [];
      await treeJob;
      return;
    }
    const jobs: Promise<unknown>[] = [treeJob];
    if (want.has('latest')) jobs.push(this.#loadNewest(folder, sid));
    else if (want.has('transcript')) jobs.push(this.#follow(folder, sid));
    if (want.has('older')) jobs.push(this.#loadPage(folder, sid, 'older'));
    if (want.has('newer')) jobs.push(this.#loadPage(folder, sid, 'newer'));
    if (want.has('tasks'))
      jobs.push(
        invokeCommand('tasks_read', { folder, sessionId: sid }).then(
          (text) => this.sid === sid && (this.tasks = parseTasks(text)),
          (e) => console.warn('[hub] tasks_read', e),
        ),
      );
    if (want.has('checkpoints'))
      jobs.push(
        invokeCommand('checkpoints_list', { folder, sid }).then(
          (list) => this.sid === sid && (this.checkpoints = [...list].sort((a, b) => b.n - a.n)),
          (e) => console.warn('[hub] checkpoints_list', e),
        ),
      );
    if (want.has('changes')) {
      const id = this.active?.workspace_id || 'main';
      jobs.push(
        invokeCommand('workspace_changes', { folder, id }).then(
          (reply) => this.sid === sid && (this.changes = Array.isArray(reply) ? reply : (reply?.files ?? [])),
          (e) => console.warn('[hub] workspace_changes', e),
        ),
      );
    }
    if (want.has('files')) jobs.push(this.loadFiles());
    await Promise.all(jobs);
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
    if (!this.tree[this.folder] && !loading.includes('*') && !loading.includes(this.folder))
      void this.#loadTrees([this.folder]).catch((e) => console.warn('[hub] tree', e));
    if (wantVcs || projectChanged) {
      const shown = this.folder;
      invokeCommand('project_vcs', { folder: shown }).then(
        (vcs) => {
          this.vcs = vcs;
          if (!vcs.git && shown === this.folder)
            void this.history.offer(shown, this.projects.find((p) => p.folder === shown)?.name ?? shown);
        },
        () => (this.vcs = null),
      );
    }
    const before = this.active?.id ?? null;
    this.active = chat ?? null;
    if (chat && this.pendingSid === chat.id) this.pendingSid = null;
    if (!chat && this.view === 'hub' && !this.pendingSid) this.view = 'home';
    const changed = (chat?.id ?? null) !== before;
    if (changed) this.#resetChat(chat);
    return changed;
  }

  #resetChat(chat: Session | null): void {
    if (this.#cursor.sid) this.#drafts.set(this.#cursor.sid, { text: this.draft, paths: this.draftPaths });
    const draft = chat ? this.#drafts.get(chat.id) : undefined;
    this.draft = draft?.text ?? '';
    this.draftPaths = draft?.paths ?? [];
    this.#cursor = { sid: chat?.id ?? null, offset: 0, gen: 0 };
    this.window = emptyWindow();
    this.optimistic = [];
    this.#liveRows.reset();
    this.live = [];
    this.newerAway = false;
    this.files = [];
    this.openFile = null;
    this.#firstLoad = false;
    if (chat?.status === 'running') void this.#fetchLive(chat.id);
  }

  async #fetchLive(sid: string): Promise<void> {
    this.#liveRows.startBuffering();
    try {
      const events = await invokeCommand('session_live', { sid });
      if (this.sid !== sid) return;
      this.#liveRows.takeFetched(events ?? []);
    } catch (error) {
      console.warn('[hub] session_live', error);
      this.#liveRows.stopBuffering();
    }
    this.live = this.#liveRows.rows;
  }

  async #loadTrees(folders: string[] | null): Promise<void> {
    let list = folders;
    if (!list) {
      this.projects = (await invokeCommand('projects_recent')) ?? [];
      list = this.projects.map((p) => p.folder);
      invokeCommand('attention_list', { folders: list }).then(
        (ids) => (this.needs = Object.fromEntries((ids ?? []).map((id) => [id, true]))),
        (e) => console.warn('[hub] attention_list', e),
      );
    }
    const loaded = await Promise.all(
      list.map(async (folder): Promise<[string, ProjectTree]> => {
        const [ws, sessions] = await Promise.all([
          invokeCommand('workspaces_list', { folder }).catch(() => [] as Workspace[]),
          this.#loadChats(folder).catch(() => [] as Session[]),
        ]);
        const sorted = [...(ws ?? [])].sort((a, b) => (b.updated ?? 0) - (a.updated ?? 0));
        // Nothing changed: the project keeps its tree, so its view is not worked out again.
        const known = this.tree[folder];
        if (known && known.sessions === sessions && JSON.stringify(known.ws) === JSON.stringify(sorted))
          return [folder, known];
        return [folder, { ws: sorted, sessions }];
      }),
    );
    this.tree = folders ? { ...this.tree, ...Object.fromEntries(loaded) } : Object.fromEntries(loaded);
    if (!this.harnesses.length) {
      invokeCommand('harness_status', { fresh: false }).then(
        (list) => (this.harnesses = list ?? []),
        () => {},
      );
    }
  }

  /** The agents' statuses read again (`fresh`: probed anew rather than from the core's cache). */
  refreshHarnesses(fresh: boolean): void {
    invokeCommand('harness_status', { fresh }).then(
      (list) => (this.harnesses = list ?? []),
      () => {},
    );
  }

  /** The GitHub client's state read again. */
  loadGh(): void {
    invokeCommand('github_status').then(
      (gh) => (this.gh = gh),
      () => {},
    );
  }

  /** A project's chats: what changed since the kept list, merged into it. */
  async #loadChats(folder: string): Promise<Session[]> {
    const kept = this.#chatLists.get(folder) ?? kNoChatList;
    const changes = await invokeCommand('sessions_changes', { folder, gen: kept.gen, since: kept.version });
    const merged = mergeChatList(this.#chatLists.get(folder) ?? kNoChatList, changes);
    this.#chatLists.set(folder, merged);
    return merged.chats;
  }

  // ---- Transcript ---------------------------------------------------------------------------

  async #loadNewest(folder: string, sid: string): Promise<void> {
    try {
      const page = await invokeCommand('transcript_page', {
        folder,
        sessionId: sid,
        before: null,
        after: null,
        n: kPageSize,
        gen: 0,
      });
      if (this.sid !== sid) return;
      this.#cursor = { sid, offset: page.end, gen: page.gen };
      this.window = windowFromPage(page);
      this.newerAway = false;
      this.optimistic = settleOptimistic(this.optimistic, page.rows);
      this.#fetchAhead(folder, sid);
    } catch (error) {
      console.warn('[hub] transcript_page', error);
    }
  }

  async #follow(folder: string, sid: string): Promise<void> {
    if (this.#cursor.sid !== sid) this.#cursor = { sid, offset: 0, gen: 0 };
    if (this.#cursor.offset === 0 && this.#cursor.gen === 0) return this.#loadNewest(folder, sid);
    if (this.window.hasAfter) {
      this.newerAway = true;
      return;
    }
    try {
      const since = await invokeCommand('transcript_since', {
        folder,
        sessionId: sid,
        offset: this.#cursor.offset,
        gen: this.#cursor.gen,
      });
      if (this.sid !== sid) return;
      this.#cursor = { sid, offset: since.offset, gen: since.gen };
      this.window = mergeSince(this.window, since);
      this.optimistic = settleOptimistic(this.optimistic, since.rows);
      if (since.reset) this.stickRequest++;
      else if (since.rows.length && !this.sticking) this.newerAway = true;
    } catch (error) {
      console.warn('[hub] transcript_since', error);
    }
  }

  async #loadPage(folder: string, sid: string, which: 'older' | 'newer'): Promise<void> {
    const window = this.window;
    if (this.#cursor.sid !== sid || (which === 'older' ? !window.hasBefore : !window.hasAfter)) return;
    const ahead = this.#ahead;
    this.#ahead = null;
    let page: TranscriptPage | null;
    if (
      which === 'older' &&
      ahead &&
      ahead.sid === sid &&
      ahead.before === window.start &&
      ahead.gen === this.#cursor.gen
    ) {
      page = await ahead.page;
    } else {
      page = await this.#fetchPage(
        folder,
        sid,
        which === 'older' ? window.start : null,
        which === 'newer' ? window.end : null,
      );
    }
    if (!page) return;
    if (this.sid !== sid) return;
    if (page.reset) return this.#loadNewest(folder, sid);
    // The window moved meanwhile (the newest page was loaded again): the page no longer borders it.
    if (which === 'older' ? this.window.start !== window.start : this.window.end !== window.end) return;
    if (which === 'older') {
      this.window = prependPage(this.window, page);
      this.#fetchAhead(folder, sid);
    } else {
      this.window = appendPage(this.window, page);
      if (!page.has_after) {
        this.#cursor = { sid, offset: page.end, gen: page.gen };
        this.newerAway = false;
      }
    }
  }

  async #fetchPage(
    folder: string,
    sid: string,
    before: number | null,
    after: number | null,
  ): Promise<TranscriptPage | null> {
    try {
      return await invokeCommand('transcript_page', {
        folder,
        sessionId: sid,
        before,
        after,
        n: kPageSize,
        gen: this.#cursor.gen,
      });
    } catch (error) {
      console.warn('[hub] transcript_page', error);
      return null;
    }
  }

  /** Fetches the page before the window ahead of need. */
  #fetchAhead(folder: string, sid: string): void {
    if (!this.window.hasBefore) return;
    const before = this.window.start;
    this.#ahead = { sid, before, gen: this.#cursor.gen, page: this.#fetchPage(folder, sid, before, null) };
  }

  /** Loads the page that holds an entry unless the window has it. */
  async jumpToEntry(o: number): Promise<void> {
    const folder = this.folder;
    const sid = this.sid;
    if (!folder || !sid) return;
    if (!this.window.rows.some((row) => row.o === o)) {
      try {
        const page = await invokeCommand('transcript_page', {
          folder,
          sessionId: sid,
          before: null,
          after: o,
          n: kPageSize,
          gen: 0,
        });
        if (this.sid !== sid) return;
        this.window = windowFromPage(page);
        this.#cursor = { sid, offset: page.end, gen: page.gen };
        this.newerAway = page.has_after;
      } catch (error) {
        console.warn('[hub] transcript_page', error);
        return;
      }
    }
    this.jumpTo = o;
  }

  /** The cursor offset, for the scroll memory. */
  get cursorOffset(): number {
    return this.#cursor.offset;
  }

  // ---- Events ---------------------------------------------------------------------------------

  onSessionEvent(payload: { sid?: string; event?: LiveEvent } | null): void {
    const sid = payload?.sid;
    const event = payload?.event;
    if (!sid || !event || typeof event.kind !== 'string') return;
    if (event.kind === 'tool') {
      const text = `${activityLabel(event.tool_kind)} ${String(event.text ?? event.title ?? '')}`.trim();
      this.lastActivity = { ...this.lastActivity, [sid]: text };
    } else if (event.kind === 'turn_done') {
      const { [sid]: _, ...rest } = this.lastActivity;
      this.lastActivity = rest;
    }
    if (sid !== this.sid) return;
    if (event.kind === 'files') void this.refresh('changes');
    else if (kRefreshKinds.has(event.kind)) void this.refresh('transcript', 'active');
    else if (event.kind === 'turn_done') {
      this.#liveRows.stopBuffering();
      void this.refresh('transcript', 'active', 'tasks').then(() => {
        if (this.sid === sid) {
          this.#liveRows.clear();
          this.live = [];
        }
      });
    } else if (this.#liveRows.add(event)) this.live = this.#liveRows.rows;
  }

  onStoreChanged(payload: { folder?: string; sid?: string; what?: string } | null): void {
    const folder = payload?.folder;
    const what = payload?.what;
    if (!folder) return;
    if (what === 'session' || what === 'workspaces') {
      void this.refresh(`tree:${folder}`, ...(folder === this.folder ? ['active'] : []));
      return;
    }
    if (
      folder === this.folder &&
      payload?.sid === this.sid &&
      (what === 'transcript' || what === 'tasks' || what === 'checkpoints')
    ) {
      void this.refresh(what);
    }
  }

  onSessionChanged(payload: { id?: string; permission_mode?: string } | null): void {
    const id = payload?.id;
    if (!id) return;
    if (id === this.sid) {
      void this.refresh('active', ...(this.folder ? [`tree:${this.folder}`] : []));
      return;
    }
    this.pendingSid = id;
    void this.fullRefresh().then(() => {
      if (this.pendingSid === id) this.pendingSid = null;
    });
  }

  /** `lumo://attention`: {fold, sid, need}, `need` true when the chat starts waiting. */
  onAttention(payload: { sid?: string; need?: boolean } | null): void {
    if (!payload?.sid) return;
    const { [payload.sid]: _, ...rest } = this.needs;
    this.needs = payload.need ? { ...rest, [payload.sid]: true } : rest;
  }

  onContext(payload: { sid?: string; context?: Session['context'] } | null): void {
    if (payload?.sid && this.active && payload.sid === this.active.id)
      this.active = { ...this.active, context: payload.context ?? null };
  }

  onHistory(payload: { loading?: boolean; sid?: string } | null): void {
    if (!payload?.sid) return;
    if (payload.loading) this.historyLoading = payload.sid;
    else if (this.historyLoading === payload.sid) {
      this.historyLoading = null;
      void this.refresh('transcript');
    }
  }

  // ---- Actions --------------------------------------------------------------------------------

  /** Opens a chat; false when it could not be opened (it is gone, say). */
  async openChat(folder: string, sid: string, via: string): Promise<boolean> {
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
    this.setView('hub');
    await this.fullRefresh();
    if (this.pendingSid === sid) this.pendingSid = null;
    return true;
  }

  async newChat(folder: string, workspace: string): Promise<void> {
    if (workspace === 'new') this.creatingIn = folder;
    this.busy = true;
    try {
      await invokeCommand('session_new', { folder, harness: null, workspace });
      this.setView('hub');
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
      const chats = await this.#loadChats(folder);
      const first = chats.find((c) => !(c.imported && c.hidden) && !c.archived);
      if (first) {
        await this.openChat(folder, first.id, 'folder');
        return;
      }
      this.setView('hub');
      this.createSheet = { preset: folder };
    } catch (error) {
      this.note(error);
    }
  }

  /**
   * Sends the draft; `queue` (Tab while the agent works) queues it behind the running turn. While
   * the chat is busy (its agent works, or a send of this page is still waiting for its turn to end)
   * the core steers the request into the running turn or queues it.
   */
  async send(options: { queue?: boolean } = {}): Promise<void> {
    const folder = this.folder;
    const sid = this.sid;
    const text = this.draft.trim();
    const paths = this.draftPaths;
    if (!folder || !sid || (!text && !paths.length)) return;
    this.draft = '';
    this.draftPaths = [];
    if (!paths.length && (await this.#runLumoCommand(folder, sid, text))) return;
    const sentAt = Date.now();
    if (this.running || this.sending) {
      const queue = options.queue ?? false;
      try {
        const reply = await invokeCommand('chat_send', { folder, text, paths, queue, at: null });
        if (!queue && !paths.length && (reply?.mode === 'steered' || reply?.mode === 'queued'))
          this.steered = { ...this.steered, [sid]: reply.mode === 'steered' };
      } catch (error) {
        await this.#sendFailed(error, folder, sid, text, paths, sentAt);
      }
      return;
    }
    this.sending = true;
    const optimistic: Entry = { kind: 'user', text, attachments: paths, ts: sentAt };
    this.optimistic = [...this.optimistic, optimistic];
    this.#liveRows.clear();
    this.live = [];
    this.stickRequest++;
    try {
      const reply = await invokeCommand('chat_send', { folder, text, paths });
      if (reply?.mode !== 'sent') this.optimistic = this.optimistic.filter((e) => e !== optimistic);
    } catch (error) {
      this.optimistic = this.optimistic.filter((e) => e !== optimistic);
      await this.#sendFailed(error, folder, sid, text, paths, sentAt);
    } finally {
      this.sending = false;
    }
    await this.refresh('transcript', 'active', `tree:${folder}`);
  }

  /**
   * A send that failed. A request the agent got (its turn began and wrote the request into the
   * transcript) stays there and is never put back; one that never reached the agent goes back into
   * the box. When the connection dropped before the answer the core may still hold the request, so
   * nothing is put back then either.
   */
  async #sendFailed(
    error: unknown,
    folder: string,
    sid: string,
    text: string,
    paths: string[],
    sentAt: number,
  ): Promise<void> {
    console.warn('[hub] chat_send', error);
    if (errorText(error) === kConnectionLost) {
      this.note(error);
      return;
    }
    let rows: readonly Entry[];
    if (this.sid === sid) {
      await this.refresh('transcript');
      rows = this.sid === sid ? this.window.rows : [];
    } else {
      // The user opened another chat meanwhile: its own newest entries tell.
      rows = await invokeCommand('transcript_page', {
        folder,
        sessionId: sid,
        before: null,
        after: null,
        n: kPageSize,
        gen: 0,
      })
        .then((page) => page.rows)
        .catch(() => []);
    }
    if (requestReachedTranscript(rows, text, sentAt)) return;
    if (this.sid === sid) {
      ({ text: this.draft, paths: this.draftPaths } = putBack(
        { text: this.draft, paths: this.draftPaths },
        text,
        paths,
      ));
    } else {
      this.#drafts.set(sid, putBack(this.#drafts.get(sid) ?? { text: '', paths: [] }, text, paths));
    }
    this.note(error);
  }

  /** Runs a typed Lumo command (/new, /stop, /rename, /compact); answers false for other text. */
  async #runLumoCommand(folder: string, sid: string, text: string): Promise<boolean> {
    const match = /^\/(new|stop|rename|compact)(?:\s+([\s\S]*))?$/.exec(text);
    if (!match) return false;
    const [, name, arg = ''] = match;
    try {
      if (name === 'new') await this.newChat(folder, 'new');
      else if (name === 'stop') await this.stop();
      else if (name === 'rename') {
        const title = arg.trim();
        if (!title) {
          this.draft = text;
          return true;
        }
        await invokeCommand('chat_command_log', { folder, sid, text });
        await invokeCommand('session_rename', { folder, sid, title });
        await this.fullRefresh();
        await invokeCommand('chat_command_note', { folder, sid, text: `Renamed → "${title}"` });
      } else if (name === 'compact') {
        await invokeCommand('chat_command_log', { folder, sid, text });
        await this.refresh('transcript');
        await invokeCommand('session_compact', { folder, sid });
        await this.refresh('transcript', 'active');
      }
    } catch (error) {
      this.note(error);
    }
    return true;
  }

  async stop(): Promise<void> {
    const sid = this.sid;
    if (!sid) return;
    this.stopping = true;
    try {
      await invokeCommand('turn_stop', { sid });
    } catch (error) {
      this.note(error);
    } finally {
      this.stopping = false;
    }
  }

  async loadFiles(): Promise<void> {
    const folder = this.folder;
    const sid = this.sid;
    if (!folder || !sid) return;
    try {
      const reply = await invokeCommand('workspace_files', { folder, id: this.active?.workspace_id || 'main' });
      if (this.sid === sid) this.files = Array.isArray(reply) ? reply : (reply?.files ?? []);
    } catch (error) {
      console.warn('[hub] workspace_files', error);
    }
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

  get firstLoad(): boolean {
    return this.#firstLoad;
  }
}

export const [getHub, setHub] = createContext<HubState>();
