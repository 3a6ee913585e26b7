// How the right pane's Changes tab reads: the picker between the branch's changes and one turn's,
// the summary line, each changed file's badge and title, and what the tab says when nothing changed.

import type { ChangedFile } from '../bridge';
import type { Checkpoint } from './ChatSideLists.svelte';

/** What the tab needs to know of the chat's workspace. */
export interface ChangesWorkspace {
  /** The root workspace: the project folder itself. */
  root: boolean;
  ahead: number;
  /** The branch the workspace's commits are counted against. */
  base: string;
}

function many(n: number, one: string): string {
  return `${n} ${one}${n === 1 ? '' : 's'}`;
}

/** A prompt's first line for the picker: "(no message)" when empty, cut to 43 characters past 44. */
export function promptLine(prompt: string | null | undefined): string {
  const line = (prompt ?? '').split('\n')[0]!.trim();
  if (!line) return '(no message)';
  const chars = [...line];
  return chars.length > 44 ? `${chars.slice(0, 43).join('')}…` : line;
}

/** The picker's label: "All changes", or "Turn <n> · <first line>" for the chosen turn. */
export function pickerLabel(turn: number | null, checkpoints: readonly Checkpoint[]): string {
  if (turn === null) return 'All changes';
  return `Turn ${turn} · ${promptLine(checkpoints.find((c) => c.n === turn)?.prompt)}`;
}

function lineCounts(files: readonly ChangedFile[]): string {
  const added = files.reduce((sum, f) => sum + (f.added ?? 0), 0);
  const removed = files.reduce((sum, f) => sum + (f.removed ?? 0), 0);
  return `${many(files.length, 'file')} · +${added} −${removed}`;
}

/** The line over the list; empty when there is nothing to sum up. */
export function changesSummary(
  files: readonly ChangedFile[],
  turn: number | null,
  workspace: ChangesWorkspace | null,
): string {
  if (turn !== null) return `Turn ${turn}: ${lineCounts(files)}`;
  if (!files.length || !workspace) return '';
  let text = lineCounts(files);
  if (!workspace.root) {
    text += ` · ${many(workspace.ahead, 'commit')} ahead of ${workspace.base}`;
    const pending = files.filter((f) => !f.committed).length;
    if (pending) text += ` · ${pending} uncommitted`;
  }
  return text;
}

/** The workspace's facts from its record: its base is git's, else the record's, else "base". */
export function changesWorkspace(
  record: { id: string; implicit?: unknown; base_branch?: unknown; git_status?: unknown } | undefined,
  rootId: string,
): ChangesWorkspace | null {
  if (!record) return null;
  const status = (record.git_status ?? {}) as { ahead?: unknown; base?: unknown };
  const base =
    (typeof status.base === 'string' && status.base) ||
    (typeof record.base_branch === 'string' && record.base_branch) ||
    'base';
  return {
    root: record.id === rootId || record.implicit === true,
    ahead: typeof status.ahead === 'number' ? status.ahead : 0,
    base,
  };
}

/** The status badge: a new file reads "A", any other unknown state "U", else git's letter. */
export function statusBadge(status: string | undefined): string {
  const s = status ?? '';
  if (s === '??') return 'A';
  if (s.includes('?')) return 'U';
  return s || 'M';
}

/** A row's title: what the click shows, for a turn's file or for the branch's. */
export function changeTitle(file: ChangedFile, turn: number | null): string {
  if (turn !== null) return `${file.path} — changed in turn ${turn}; click to see what that turn did`;
  const state = file.committed ? 'committed on this branch' : 'not committed yet';
  return `${file.path} — ${state} · +${file.added ?? 0} −${file.removed ?? 0} since this workspace started; click to see and edit`;
}

/** What the tab says with no files to list. */
export function changesEmpty(turn: number | null, workspace: ChangesWorkspace | null): string {
  if (turn !== null) return "That turn didn't change any files.";
  if (!workspace) return 'No workspace.';
  return workspace.root ? 'No uncommitted changes in the root.' : 'Nothing changed on this branch yet.';
}
