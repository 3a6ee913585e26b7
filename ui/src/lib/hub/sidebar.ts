// What the sidebar shows: which workspace a chat belongs to, a chat's state, ages, titles, and the
// order of projects, workspaces and chats.

import { loopInterval } from './loopBar';
import { kRootWorkspace, type Loop, type Project, type Session, type Workspace } from './records';

export type ChatState = 'needs' | 'running' | 'error' | 'ready' | 'idle';

const kUrgency: readonly ChatState[] = ['needs', 'running', 'error', 'ready', 'idle'];

export const kStateTexts: Record<ChatState, string> = {
  needs: 'Needs you',
  running: 'Working',
  error: 'Stopped with an error',
  ready: 'Finished — not looked at yet',
  idle: '',
};

/** A chat listed for import from another agent: it belongs to no workspace row. */
export function isImportListed(chat: Session): boolean {
  return !!chat.imported && !!chat.hidden;
}

export function chatWorkspace(chat: Session): string {
  return chat.workspace_id || kRootWorkspace;
}

export function activityTime(chat: Session): number {
  return chat.last_sent ?? chat.created ?? 0;
}

export function chatState(chat: Session, needs: Readonly<Record<string, boolean>>): ChatState {
  if (needs[chat.id]) return 'needs';
  if (chat.status === 'running') return 'running';
  if (chat.status === 'error') return 'error';
  if (chat.ended_at && chat.ended_at > (chat.seen_at ?? 0)) return 'ready';
  return 'idle';
}

/** The most urgent of several states. */
export function mostUrgent(states: Iterable<ChatState>): ChatState {
  let best = kUrgency.length - 1;
  for (const state of states) best = Math.min(best, kUrgency.indexOf(state));
  return kUrgency[best]!;
}

/** An age from a time to now: "now", "<m>m", "<h>h", "<d>d"; nothing for a missing time. */
export function ageText(time: number | null | undefined, now: number): string {
  if (!time) return '';
  const minutes = Math.round((now - time) / 60_000);
  if (minutes < 1) return 'now';
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours}h`;
  return `${Math.round(hours / 24)}d`;
}

export function isArchivedWs(ws: Workspace): boolean {
  return ws.state === 'archived';
}

function byActivity(a: Session, b: Session): number {
  return activityTime(b) - activityTime(a);
}

/** One workspace row: the workspace and its chats that are not archived. */
export interface WorkspaceRow {
  ws: Workspace;
  /** In the list's order; `sortedChats` gives them by activity. */
  chats: Session[];
  /** The chat of the newest activity (the first of them in the list's order on a tie). */
  latest: Session | undefined;
  activity: number;
  state: ChatState;
}

/** What the sidebar shows of one project, worked out in one pass over its chats. */
export interface ProjectView {
  /**
   * The workspaces shown in the project that are not archived: those pinned in the project
   * first (by `pinned_at`), then the rest by the newest activity among their chats.
   */
  workspaces: WorkspaceRow[];
  /** The workspaces pinned to the top of the list, not archived, by `pinned_at`. */
  topWorkspaces: WorkspaceRow[];
  /** The live chats pinned to the top of the list, by `pinned_at`. */
  topChats: Session[];
  /** The live chats pinned in the project, by `pinned_at`. */
  projectChats: Session[];
  /** The most urgent state and the newest activity of its live chats. */
  state: ChatState;
  activity: number;
  /** Chats listed for import that are not archived, by activity. */
  others: Session[];
  /** The archived workspaces, in the given order. */
  archivedWs: WorkspaceRow[];
  /** The archived chats, newest first. */
  archivedChats: Session[];
}

function pinnedAt(item: { pinned_at?: number | null }): number {
  return item.pinned_at ?? 0;
}

/** Items by when they were pinned, oldest first; ties keep the given order. */
function byPinnedAt<T>(items: readonly T[], pinOf: (item: T) => { pinned_at?: number | null }): T[] {
  return items
    .map((item, i) => ({ item, i }))
    .sort((a, b) => pinnedAt(pinOf(a.item)) - pinnedAt(pinOf(b.item)) || a.i - b.i)
    .map(({ item }) => item);
}

/** Chats by activity, newest first; ties keep the given order. */
function byActivityStable(chats: readonly Session[]): Session[] {
  return chats
    .map((chat, i) => ({ chat, i }))
    .sort((a, b) => byActivity(a.chat, b.chat) || a.i - b.i)
    .map(({ chat }) => chat);
}

/**
 * The sidebar's view of a project from its workspaces (newest `updated` first) and its chats:
 * one pass over the chats, however many, so a project of tens of thousands of chats costs a few
 * milliseconds per change; only a workspace whose chat list is opened sorts its chats.
 */
export function projectView(
  wsList: readonly Workspace[],
  chats: readonly Session[],
  needs: Readonly<Record<string, boolean>>,
): ProjectView {
  const rows = new Map<string, WorkspaceRow>();
  for (const ws of wsList) rows.set(ws.id, { ws, chats: [], latest: undefined, activity: 0, state: 'idle' });
  const others: Session[] = [];
  const archivedChats: Session[] = [];
  const topChats: Session[] = [];
  const projectChats: Session[] = [];
  let state = kUrgency.length - 1;
  let activity = 0;
  for (const chat of chats) {
    if (chat.archived) {
      archivedChats.push(chat);
      continue;
    }
    if (isImportListed(chat)) {
      others.push(chat);
      continue;
    }
    if (chat.pinned === 'top') topChats.push(chat);
    else if (chat.pinned === 'project') projectChats.push(chat);
    const urgency = kUrgency.indexOf(chatState(chat, needs));
    const time = activityTime(chat);
    state = Math.min(state, urgency);
    activity = Math.max(activity, time);
    const row = rows.get(chatWorkspace(chat));
    if (!row) continue;
    row.chats.push(chat);
    if (!row.latest || time > row.activity) {
      row.latest = chat;
      row.activity = time;
    }
    if (urgency < kUrgency.indexOf(row.state)) row.state = kUrgency[urgency]!;
  }
  const all = [...rows.values()];
  const archivedWs = all.filter((row) => isArchivedWs(row.ws));
  const live = all.filter((row) => !isArchivedWs(row.ws));
  const byRowActivity = live
    .filter((row) => !row.ws.pinned)
    .map((row, i) => ({ row, i }))
    .sort((a, b) => b.row.activity - a.row.activity || a.i - b.i)
    .map(({ row }) => row);
  const pinnedInProject = byPinnedAt(
    live.filter((row) => row.ws.pinned === 'project'),
    (row) => row.ws,
  );
  return {
    workspaces: [...pinnedInProject, ...byRowActivity],
    topWorkspaces: byPinnedAt(
      live.filter((row) => row.ws.pinned === 'top'),
      (row) => row.ws,
    ),
    topChats: byPinnedAt(topChats, (chat) => chat),
    projectChats: byPinnedAt(projectChats, (chat) => chat),
    state: kUrgency[state]!,
    activity,
    others: byActivityStable(others),
    archivedWs,
    archivedChats: byActivityStable(archivedChats),
  };
}

/** One row of the "Pinned" list: a chat or a workspace of some project. */
export type PinnedItem =
  | { kind: 'chat'; folder: string; chat: Session; key: string }
  | { kind: 'ws'; folder: string; row: WorkspaceRow; key: string };

/** What is pinned to the top of every project, by `pinned_at`, oldest first. */
export function pinnedToTop(folders: readonly string[], viewOf: (folder: string) => ProjectView): PinnedItem[] {
  const items: PinnedItem[] = [];
  for (const folder of folders) {
    const view = viewOf(folder);
    for (const row of view.topWorkspaces) items.push({ kind: 'ws', folder, row, key: `ws:${folder}|${row.ws.id}` });
    for (const chat of view.topChats) items.push({ kind: 'chat', folder, chat, key: `chat:${folder}|${chat.id}` });
  }
  return byPinnedAt(items, (item) => (item.kind === 'ws' ? item.row.ws : item.chat));
}

const kRecentOthersAge = 7 * 24 * 3_600_000;
const kRecentOthersShown = 10;

/**
 * The chats listed for import that show by themselves (updated within the last 7 days, newest
 * first, at most 10), and the rest, which the "Other chats" toggle holds.
 */
export function splitOthers(others: readonly Session[], now: number): { recent: Session[]; rest: Session[] } {
  const recent = others
    .map((chat, i) => ({ chat, i }))
    .filter(({ chat }) => chat.updated != null && now - chat.updated <= kRecentOthersAge)
    .sort((a, b) => (b.chat.updated ?? 0) - (a.chat.updated ?? 0) || a.i - b.i)
    .slice(0, kRecentOthersShown)
    .map(({ chat }) => chat);
  if (recent.length === 0) return { recent, rest: [...others] };
  const shown = new Set(recent);
  return { recent, rest: others.filter((chat) => !shown.has(chat)) };
}

/** A workspace's name as a chat's meta line shows it: the root workspace has none. */
export function workspaceLabel(ws: Workspace | undefined): string {
  if (!ws || ws.id === kRootWorkspace) return '';
  return ws.naming ? '' : ws.name;
}

/** The parts of a row's meta line joined by " · ", empty ones left out. */
export function metaText(...parts: (string | null | undefined)[]): string {
  return parts.filter(Boolean).join(' · ');
}

/** The row of a workspace of the project, archived or not. */
export function workspaceRow(view: ProjectView, id: string): WorkspaceRow | undefined {
  const find = (rows: WorkspaceRow[]): WorkspaceRow | undefined => rows.find((row) => row.ws.id === id);
  return find(view.workspaces) ?? find(view.topWorkspaces) ?? find(view.archivedWs);
}

const sorted = new WeakMap<WorkspaceRow, Session[]>();

/** A workspace row's chats by activity, newest first (ties keep the list's order). */
export function sortedChats(row: WorkspaceRow): Session[] {
  let list = sorted.get(row);
  if (!list) {
    list = [...row.chats].sort(byActivity);
    sorted.set(row, list);
  }
  return list;
}

/** A workspace's title: its latest chat's title, else what it is. */
export function workspaceTitle(ws: Workspace, latest: Session | undefined): string {
  if (latest) return latest.title || 'New session';
  if (ws.id === kRootWorkspace) return 'root';
  return ws.naming ? 'new chat' : ws.name;
}

/** The branch line of a workspace row. */
export function workspaceBranchText(ws: Workspace, vcs?: { git?: boolean } | null): string {
  if (ws.id === kRootWorkspace) {
    if (vcs && vcs.git === false) return 'root · no git';
    if (vcs?.git && !ws.branch) return 'root · detached';
    return ws.branch ? `root · ${ws.branch}` : 'root';
  }
  if (ws.state === 'creating') return 'getting ready…';
  return ws.naming ? 'new chat' : ws.branch;
}

/** Projects ordered by their latest chat activity, newest first; ties keep the given order. */
export function orderProjects(projects: readonly Project[], activityOf: (folder: string) => number): Project[] {
  return projects
    .map((p, i) => ({ p, i, t: activityOf(p.folder) }))
    .sort((a, b) => b.t - a.t || a.i - b.i)
    .map(({ p }) => p);
}

/**
 * Keeps an order steady while the pointer rests on the list: items in the snapshot keep their
 * place, new ones come first.
 */
export function freezeOrder<T>(
  items: readonly T[],
  keyOf: (item: T) => string,
  snapshot: readonly string[] | null,
): T[] {
  if (!snapshot) return [...items];
  const place = new Map(snapshot.map((key, i) => [key, i]));
  const fresh = items.filter((item) => !place.has(keyOf(item)));
  const known = items
    .filter((item) => place.has(keyOf(item)))
    .sort((a, b) => place.get(keyOf(a))! - place.get(keyOf(b))!);
  return [...fresh, ...known];
}

/** How many of a long list show: 10 at a time, the open one always included. */
export function visibleSlice<T>(
  items: readonly T[],
  shown: number,
  keep?: (item: T) => boolean,
): { items: T[]; remaining: number } {
  const head = items.slice(0, shown);
  const extra = keep ? items.slice(shown).filter(keep) : [];
  return { items: [...head, ...extra], remaining: Math.max(0, items.length - shown) };
}

const kMenuMargin = 8;
const kBelowButton = 4;
const kAboveButton = 30;

/**
 * Where a row menu goes, from its rendered size: its corner at the pointer, or its right edge at
 * a button's right edge and its top 4 px below it; kept 8 px inside the window across. One that
 * would pass the window's bottom less 8 px opens upwards instead (30 px more from a button, past
 * the button itself), never above 8 px.
 */
export function rowMenuPlace(
  at: { x: number; y: number; button?: boolean },
  menu: { width: number; height: number },
  window: { width: number; height: number },
): { x: number; y: number } {
  const left = at.button ? at.x - menu.width : at.x;
  const top = at.button ? at.y + kBelowButton : at.y;
  const x = Math.max(kMenuMargin, Math.min(left, window.width - menu.width - kMenuMargin));
  const below = top + menu.height <= window.height - kMenuMargin;
  const up = top - menu.height - (at.button ? kAboveButton : 0);
  const y = below ? top : Math.max(kMenuMargin, up);
  return { x, y };
}

/** The chats listed for import that a filter text keeps: its title or agent id holds it, ignoring case. */
export function matchingOthers(chats: readonly Session[], filter: string): readonly Session[] {
  const text = filter.trim().toLowerCase();
  if (!text) return chats;
  return chats.filter(
    (chat) => (chat.title ?? '').toLowerCase().includes(text) || chat.id.toLowerCase().includes(text),
  );
}

/** A loop mark's title: "Repeats every <interval>: <prompt>". */
export function loopTitle(loop: Loop): string {
  return `Repeats every ${loopInterval(loop.every_ms)}: ${loop.prompt}`;
}

/** The loop of the first of `chats` that repeats. */
export function firstLoop(chats: readonly Session[], loops: Readonly<Record<string, Loop>>): Loop | undefined {
  for (const chat of chats) {
    const loop = loops[chat.id];
    if (loop) return loop;
  }
  return undefined;
}

/**
 * Whether a project is collapsed: as the user chose, except that a chat opened since in one of
 * its workspaces that list several chats expands it.
 */
export function projectCollapsed(
  choice: { on: boolean; sid: string | null } | undefined,
  holdsOpenChat: boolean,
  openSid: string | null,
): boolean {
  if (holdsOpenChat && choice?.sid !== openSid) return false;
  return choice?.on ?? false;
}

/**
 * How many chats a workspace's opened list shows (0: closed): as the user chose, except that a
 * chat of the workspace opened since opens it, at least 10.
 */
export function chatsShown(
  choice: { shown: number; sid: string | null } | undefined,
  holdsOpenChat: boolean,
  openSid: string | null,
): number {
  if (holdsOpenChat && choice?.sid !== openSid) return Math.max(choice?.shown ?? 0, 10);
  return choice?.shown ?? 0;
}

/**
 * A workspace row is selected when the open chat is one of its chats and is not shown by itself:
 * not pinned, and not in the row's opened chat list.
 */
export function workspaceSelected(row: WorkspaceRow, openSid: string | null, opened: number): boolean {
  const chat = openSid ? row.chats.find((c) => c.id === openSid) : undefined;
  return !!chat && !chat.pinned && !opened;
}
