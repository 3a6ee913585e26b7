// The questions asked before a workspace is archived or deleted from the hub's list, and before a
// project's merged workspaces are archived together, with the line that tells how that went.

import { kRootWorkspace, type Session, type Workspace } from './records';

/**
 * A workspace as the questions name it: its first listed live chat's title ("New session" for
 * one without), else its name ("new chat" while it is named); a workspace of a project that is
 * not the active one goes by its chat's title, else its name.
 */
export function lifecycleTitle(ws: Workspace, first: Session | undefined, active = true): string {
  if (!active) return first?.title || ws.name;
  if (first) return first.title || 'New session';
  return ws.naming ? 'new chat' : ws.name;
}

export function archiveQuestion(title: string, ws: Workspace): string {
  return `Archive "${title}" (${ws.branch})? Files are snapshotted and the worktree removed; you can restore it later.`;
}

/** `chats`: its live chats; `running`: an agent works in it. */
export function deleteQuestion(ws: Workspace, first: Session | undefined, chats: number, running: boolean): string {
  const title = first?.title || ws.name;
  if (ws.state === 'archived')
    return `Delete the archived workspace "${title}"? Its branch ${ws.branch}, its saved files and its chats are removed. This can't be undone.`;
  const what = chats === 1 ? 'chat' : `${chats} chats`;
  const stops = running ? ' The agent working there is stopped.' : '';
  return `Delete "${title}" (${ws.branch})? Its folder, branch and ${what} are removed — changes not pushed are lost.${stops} This can't be undone.`;
}

/** The workspaces that archiving a project's merged ones takes: not the root, live, merged and not yet handled. */
export function mergedToArchive<T extends { ws: Workspace }>(rows: readonly T[]): T[] {
  return rows.filter((row) => row.ws.id !== kRootWorkspace && row.ws.state !== 'archived' && !!row.ws.merged?.open);
}

/** A project offers to archive its merged workspaces while one that is not the root and live has a merged pull request. */
export function offersArchiveMerged(rows: readonly { ws: Workspace }[]): boolean {
  return rows.some((row) => row.ws.id !== kRootWorkspace && row.ws.state !== 'archived' && !!row.ws.merged);
}

export function archiveMergedQuestion(titles: readonly string[]): string {
  const what = titles.length === 1 ? 'workspace' : 'workspaces';
  return [
    `Archive ${titles.length} merged ${what}?`,
    ...titles.map((title) => `• ${title}`),
    '',
    'Files are snapshotted and the worktrees removed; you can restore them later. One with changes after its merge is kept.',
  ].join('\n');
}

export function archiveMergedNote(answer: {
  archived?: readonly string[];
  kept?: readonly { name: string; why: string }[];
}): string {
  const parts: string[] = [];
  if (answer.archived?.length) parts.push(`Archived ${answer.archived.length}`);
  for (const kept of answer.kept ?? []) parts.push(`kept ${kept.name} — ${kept.why}`);
  return parts.length ? parts.join(' · ') : 'Nothing to archive';
}
