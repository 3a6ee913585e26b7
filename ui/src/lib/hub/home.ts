// The hub's home overview: every workspace of every project that is not archived, newest activity
// first, found by a search and grouped by how many calendar days ago it was last used.

import type { ProjectTree } from './ProjectTrees.svelte';
import { kRootWorkspace, type Project, type Workspace } from './records';
import { projectView, workspaceTitle } from './sidebar';

export interface HomeRow {
  key: string;
  folder: string;
  project: string;
  ws: Workspace;
  title: string;
  /** The latest chat's agent; none without a chat. */
  harness: string | null;
  account: string | null;
  /** The latest chat's status; `idle` without a chat. */
  status: string;
  time: number;
}

const kNoNeeds: Readonly<Record<string, boolean>> = {};

/** The rows, newest first (ties keep the projects' and workspaces' order). */
export function homeRows(projects: readonly Project[], tree: Readonly<Record<string, ProjectTree>>): HomeRow[] {
  const rows: HomeRow[] = [];
  for (const project of projects) {
    const entry = tree[project.folder];
    if (!entry) continue;
    const view = projectView(entry.ws, entry.sessions, kNoNeeds);
    for (const { ws, latest } of [...view.topWorkspaces, ...view.workspaces]) {
      rows.push({
        key: `${project.folder}|${ws.id}`,
        folder: project.folder,
        project: project.name,
        ws,
        title: workspaceTitle(ws, latest),
        harness: latest ? (latest.harness ?? 'claude') : null,
        account: latest?.account ?? null,
        status: latest?.status ?? 'idle',
        time: latest?.updated ?? ws.updated ?? 0,
      });
    }
  }
  return rows
    .map((row, i) => ({ row, i }))
    .sort((a, b) => b.row.time - a.row.time || a.i - b.i)
    .map(({ row }) => row);
}

/** The rows whose title, project name or branch holds the trimmed search text, ignoring case. */
export function searchRows(rows: readonly HomeRow[], search: string): HomeRow[] {
  const text = search.trim().toLowerCase();
  if (!text) return [...rows];
  return rows.filter((row) =>
    [row.title, row.project, row.ws.branch ?? ''].some((field) => field.toLowerCase().includes(text)),
  );
}

const kDayMs = 86_400_000;

function dayStart(time: number): number {
  const day = new Date(time);
  day.setHours(0, 0, 0, 0);
  return day.getTime();
}

/** The group of a time by the calendar days between its day and today. */
export function ageGroup(time: number, now: number): string {
  // Rounded: a day across a daylight-saving change is an hour longer or shorter.
  const days = Math.round((dayStart(now) - dayStart(time)) / kDayMs);
  if (days <= 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days < 7) return 'This week';
  if (days < 14) return 'Last week';
  if (days < 30) return 'This month';
  return 'Earlier';
}

export interface HomeGroup {
  label: string;
  rows: HomeRow[];
}

/** Sorted rows in groups, in order of appearance. */
export function groupRows(rows: readonly HomeRow[], now: number): HomeGroup[] {
  const groups = new Map<string, HomeRow[]>();
  for (const row of rows) {
    const label = ageGroup(row.time, now);
    const group = groups.get(label);
    if (group) group.push(row);
    else groups.set(label, [row]);
  }
  return [...groups].map(([label, list]) => ({ label, rows: list }));
}

/** The row's tooltip: the project, and the branch unless it is the root workspace. */
export function rowTitle(row: HomeRow): string {
  return row.ws.id === kRootWorkspace ? row.project : `${row.project} · ⎇ ${row.ws.branch}`;
}

/** The agent mark's title: the agent id, and the account unless it is the default one. */
export function agentTitle(row: HomeRow): string {
  if (!row.harness) return '';
  return row.account && row.account !== 'default' ? `${row.harness} · ${row.account}` : row.harness;
}

/** The project name's first letter, in upper case. */
export function initialOf(name: string): string {
  return ([...name][0] ?? '').toUpperCase();
}

export function emptyText(search: string): string {
  return search.trim() ? 'Nothing matches.' : 'No workspaces yet — Create workspace, or say something to the notch.';
}
