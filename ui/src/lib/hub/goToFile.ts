// Go to file's rules: the workspaces it searches (the open chat's first, then every other live
// workspace of every project), the page-wide lists of their files kept for a minute, and the rows a
// query gives in each group.

import { scorePath } from './fuzzy';
import { kRootWorkspace, type Project, type Workspace } from './records';
import { isArchivedWs } from './sidebar';

/** A workspace Go to file searches. */
export interface GoWorkspace {
  folder: string;
  wsId: string;
  project: string;
  label: string;
}

/** One row: a file of a workspace, and whether it changed on the open chat's branch. */
export interface GoRow {
  ws: GoWorkspace;
  path: string;
  changed: boolean;
}

/** How long a workspace's file list is used without asking again. */
export const kListLifeMs = 60_000;
/** The most rows of each group. */
export const kGroupLimit = 40;
/** A changed file of the open chat's workspace ranks this much higher. */
const kChangedBonus = 300;

export function workspaceKey(ws: { folder: string; wsId: string }): string {
  return `${ws.folder}::${ws.wsId}`;
}

function labelOf(project: string, ws: Workspace | undefined, wsId: string): string {
  return `${project} · ${wsId === kRootWorkspace ? 'root' : ws?.name || wsId}`;
}

/** The open chat's workspace as Go to file names it. */
export function hereWorkspace(
  folder: string,
  wsId: string,
  projects: readonly Project[],
  wsList: readonly Workspace[],
): GoWorkspace {
  const project = projects.find((p) => p.folder === folder)?.name ?? folder;
  return {
    folder,
    wsId,
    project,
    label: labelOf(
      project,
      wsList.find((w) => w.id === wsId),
      wsId,
    ),
  };
}

/**
 * Every other workspace that is not archived, of every project in the list's order: each project's
 * root first, then its workspaces.
 */
export function otherWorkspaces(
  projects: readonly Project[],
  trees: Readonly<Record<string, { ws: readonly Workspace[] } | undefined>>,
  here: { folder: string; wsId: string } | null,
): GoWorkspace[] {
  const list: GoWorkspace[] = [];
  for (const p of projects) {
    const wsList = trees[p.folder]?.ws ?? [];
    const ids = [kRootWorkspace, ...wsList.filter((w) => w.id !== kRootWorkspace && !isArchivedWs(w)).map((w) => w.id)];
    for (const wsId of ids) {
      if (here && here.folder === p.folder && here.wsId === wsId) continue;
      list.push({
        folder: p.folder,
        wsId,
        project: p.name,
        label: labelOf(
          p.name,
          wsList.find((w) => w.id === wsId),
          wsId,
        ),
      });
    }
  }
  return list;
}

/** The page's file lists by workspace, each with the time it was loaded. */
export class FileLists {
  readonly #lists = new Map<string, { at: number; files: string[] }>();

  /** The list when it was loaded less than kListLifeMs before `now`. */
  fresh(key: string, now: number): string[] | null {
    const kept = this.#lists.get(key);
    return kept && now - kept.at < kListLifeMs ? kept.files : null;
  }

  put(key: string, files: string[], now: number): void {
    this.#lists.set(key, { at: now, files });
  }
}

function ranked(ws: GoWorkspace, files: readonly string[], q: string, changed: ReadonlySet<string> | null): GoRow[] {
  return files
    .map((path) => {
      const isChanged = changed?.has(path) ?? false;
      const score = scorePath(path, q);
      return { path, score: score > 0 && isChanged ? score + kChangedBonus : score, isChanged };
    })
    .filter((m) => m.score > 0)
    .sort((a, b) => b.score - a.score || a.path.length - b.path.length)
    .slice(0, kGroupLimit)
    .map((m) => ({ ws, path: m.path, changed: m.isChanged }));
}

/**
 * The rows of a query: the open chat's workspace (`here`) first, then the other workspaces' rows
 * under their own heading, only once something is typed. With a workspace chosen as the scope,
 * only its rows show, as the first group.
 */
export function goRows(
  query: string,
  here: GoWorkspace | null,
  others: readonly GoWorkspace[],
  lists: (ws: GoWorkspace) => readonly string[],
  changed: ReadonlySet<string>,
  scope: string | null,
): { first: GoRow[]; others: GoRow[] } {
  const q = query.trim().toLowerCase();
  if (scope !== null) {
    const chosen = [here, ...others].find((ws) => ws && workspaceKey(ws) === scope);
    if (!chosen) return { first: [], others: [] };
    return { first: ranked(chosen, lists(chosen), q, chosen === here ? changed : null), others: [] };
  }
  const first = here ? ranked(here, lists(here), q, changed) : [];
  if (!q) return { first, others: [] };
  const rest = others
    .flatMap((ws) => ranked(ws, lists(ws), q, null))
    .map((row) => ({ row, score: scorePath(row.path, q) }))
    .sort((a, b) => b.score - a.score || a.row.path.length - b.row.path.length)
    .slice(0, kGroupLimit)
    .map(({ row }) => row);
  return { first, others: rest };
}
