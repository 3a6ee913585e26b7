// How the right pane's Tasks tab reads: the open chat's task list with its earlier steps folded,
// and, across projects, each chat's row as the tasks board words it; the groups folded by the user
// are remembered in local storage.

import { foldTasks } from '../display/board';
import type { BoardRow } from '../board/boardRows';
import type { TaskItem } from './ChatSideLists.svelte';

export type TasksScope = 'session' | 'all';

/** The project groups the user folded: a JSON object from folder to true. */
export const kFoldedKey = 'lumo.tasks.folded';

export interface ChatTaskLine {
  id: string;
  title: string;
  note: string;
  icon: 'done' | 'ongoing' | 'pending';
  spin: boolean;
}

/**
 * The open chat's list: done steps 30 minutes old or more fold into `earlier`; an ongoing step spins
 * only while the chat runs. `empty` says why nothing is listed.
 */
export function chatTaskListing(
  tasks: readonly TaskItem[],
  now: number,
  running: boolean,
): { earlier: string; lines: ChatTaskLine[]; empty: string } {
  const { shown, earlier } = foldTasks(tasks, now);
  const lines = shown.map((task): ChatTaskLine => ({
    id: task.id,
    title: task.title,
    note: task.note ?? '',
    icon: task.status,
    spin: task.status === 'ongoing' && running,
  }));
  const empty = !tasks.length ? 'No tasks in this chat yet.' : !lines.length ? 'Every step is done.' : '';
  return { earlier: earlier ? `${earlier} earlier step${earlier === 1 ? '' : 's'} done` : '', lines, empty };
}

/** A row's place: its workspace, and " · on screen" for the chat open in the hub. */
export function rowPlace(row: BoardRow, activeSid: string | null): string {
  return row.sid === activeSid ? `${row.workspace} · on screen` : row.workspace;
}

/** The folded groups as stored; anything unreadable folds none. */
export function readFolded(text: string | null): Record<string, true> {
  let data: unknown;
  try {
    data = JSON.parse(text ?? '{}');
  } catch {
    return {};
  }
  if (!data || typeof data !== 'object' || Array.isArray(data)) return {};
  return Object.fromEntries(Object.entries(data).filter(([, v]) => v === true)) as Record<string, true>;
}

/** The stored groups with `folder` folded or unfolded. */
export function toggleFolded(folded: Readonly<Record<string, true>>, folder: string): Record<string, true> {
  const { [folder]: was, ...rest } = folded;
  return was ? rest : { ...rest, [folder]: true };
}
