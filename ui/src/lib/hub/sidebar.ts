// What the sidebar shows: which workspace a chat belongs to, a chat's state, ages, titles, and the
// order of projects, workspaces and chats.

import { kRootWorkspace, type Project, type Session, type Workspace } from './records';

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

export function belongsTo(chat: Session, ws: Workspace): boolean {
  return !isImportListed(chat) && chatWorkspace(chat) === ws.id;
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

/** A project's chats that count for ordering and state: not archived, not import-listed. */
export function liveChats(chats: readonly Session[]): Session[] {
  return chats.filter((c) => !c.archived && !isImportListed(c));
}

/** The chats of one workspace, newest activity first. */
export function workspaceChats(ws: Workspace, chats: readonly Session[]): Session[] {
  return chats.filter((c) => !c.archived && belongsTo(c, ws)).sort(byActivity);
}

/** A workspace's title: its latest chat's title, else what it is. */
export function workspaceTitle(ws: Workspace, chats: readonly Session[]): string {
  const latest = workspaceChats(ws, chats)[0];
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
export function orderProjects(
  projects: readonly Project[],
  chatsOf: (folder: string) => readonly Session[],
): Project[] {
  const latest = new Map(
    projects.map((p) => [p.folder, Math.max(0, ...liveChats(chatsOf(p.folder)).map(activityTime))]),
  );
  return projects
    .map((p, i) => ({ p, i }))
    .sort((a, b) => latest.get(b.p.folder)! - latest.get(a.p.folder)! || a.i - b.i)
    .map(({ p }) => p);
}

/** Workspaces by the newest activity among their chats, newest first; ties keep the given order. */
export function orderWorkspaces(list: readonly Workspace[], chats: readonly Session[]): Workspace[] {
  const latest = (ws: Workspace): number => Math.max(0, ...workspaceChats(ws, chats).map(activityTime));
  return list
    .map((ws, i) => ({ ws, i, t: latest(ws) }))
    .sort((a, b) => b.t - a.t || a.i - b.i)
    .map(({ ws }) => ws);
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
