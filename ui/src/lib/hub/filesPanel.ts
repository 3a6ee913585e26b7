// The rules of the Files tab: what a folder's or a file's row shows (its indent, change badge and
// dot), the rows the tree shows with its naming row, the filter's list, the checks on a typed name,
// the context menu's items and place, and the texts of copying and moving to the bin.

import type { ChangedFile } from '../bridge';
import { statusBadge } from './changesTab';

/** One entry of a folder, as `workspace_tree` lists it. */
export interface TreeEntry {
  name: string;
  /** Relative to the workspace folder, "/"-separated. */
  path: string;
  dir: boolean;
  ignored?: boolean;
}

/** What the panel did to the workspace's files, for the hub's file tabs. */
export interface PanelChange {
  kind: 'new' | 'rename' | 'delete';
  path: string;
  /** The new path of a rename. */
  to?: string;
  dir: boolean;
}

/** The row being named: a new file or folder in `dir`, or the entry being renamed. */
export type Naming = { mode: 'file' | 'folder'; dir: string } | { mode: 'rename'; entry: TreeEntry };

/** The rows a tree shows, top to bottom. */
export type TreeRow =
  { kind: 'entry'; entry: TreeEntry; depth: number } | { kind: 'naming'; naming: Naming; depth: number };

export const kPlainNameError = 'Use a plain name (no slashes).';
/** The most files the filter lists. */
export const kFilterLimit = 200;

/** A folder's row: 8 px, and 14 more for each level. */
export function folderIndent(depth: number): number {
  return 8 + 14 * depth;
}

/** A file's row sits under its folder's name, past the chevron. */
export function fileIndent(depth: number): number {
  return 26 + 14 * depth;
}

export function parentOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at);
}

export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function joinPath(dir: string, name: string): string {
  return dir ? `${dir}/${name}` : name;
}

/** The folders from the top down to the one that holds `path` (none for a top-level path). */
export function ancestorsOf(path: string): string[] {
  const parts = path.split('/').slice(0, -1);
  return parts.map((_, i) => parts.slice(0, i + 1).join('/'));
}

/** The badge of a changed file: its status letters, as the Changes tab shows them, and whether it is not committed yet. */
export function changeBadge(change: ChangedFile | undefined): { letters: string; pending: boolean } | null {
  if (!change) return null;
  return { letters: statusBadge(change.status), pending: change.committed !== true };
}

/** Every folder that holds a changed file, at any depth. */
export function changedFolders(changes: readonly ChangedFile[]): Set<string> {
  const folders = new Set<string>();
  for (const change of changes) for (const folder of ancestorsOf(change.path)) folders.add(folder);
  return folders;
}

/**
 * The rows of the tree: each folder's entries as loaded, the children of an expanded folder after
 * it. A new file or folder's naming row comes first among its folder's children; a rename's takes
 * the place of its entry's row.
 */
export function treeRows(
  entries: Readonly<Record<string, readonly TreeEntry[]>>,
  expanded: ReadonlySet<string>,
  naming: Naming | null,
): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (dir: string, depth: number): void => {
    if (naming && naming.mode !== 'rename' && naming.dir === dir) rows.push({ kind: 'naming', naming, depth });
    for (const entry of entries[dir] ?? []) {
      if (naming?.mode === 'rename' && naming.entry.path === entry.path) rows.push({ kind: 'naming', naming, depth });
      else rows.push({ kind: 'entry', entry, depth });
      if (entry.dir && expanded.has(entry.path)) walk(entry.path, depth + 1);
    }
  };
  walk('', 0);
  return rows;
}

/**
 * The filter's files: those whose path holds the trimmed text, ignoring case; those whose name holds
 * it first, then shorter paths first; at most kFilterLimit.
 */
export function filterFiles(files: readonly string[], text: string): string[] {
  const q = text.trim().toLowerCase();
  if (!q) return [];
  return files
    .filter((path) => path.toLowerCase().includes(q))
    .map((path) => ({ path, inName: baseName(path).toLowerCase().includes(q) }))
    .sort((a, b) => Number(b.inName) - Number(a.inName) || a.path.length - b.path.length)
    .slice(0, kFilterLimit)
    .map(({ path }) => path);
}

/**
 * A typed name checked: null when it cancels (blank), the refusal, or the trimmed name. A new
 * entry's name may hold "/" (the folders on its way are made); a rename's may not.
 */
export function checkName(text: string, rename: boolean): { name: string } | { error: string } | null {
  const name = text.trim();
  if (!name) return null;
  if (name === '.' || name === '..' || (rename && /[/\\]/.test(name))) return { error: kPlainNameError };
  return { name };
}

export type MenuItem =
  | { kind: 'note'; text: string }
  | { kind: 'sep' }
  | {
      kind: 'item';
      id: 'new-file' | 'new-folder' | 'reveal' | 'copy' | 'copy-relative' | 'rename' | 'delete';
      label: string;
      icon?: string;
      disabled?: boolean;
      danger?: boolean;
    };

export const kBusyNote = "The agent is working here — new, rename and delete wait until it's done.";
export const kBusyTitle = 'The agent is working here';

/**
 * The menu of an entry (or of the tree itself, `target` null). While the agent works, a note comes
 * first and what changes files is disabled; showing and copying still work.
 */
export function menuItems(target: TreeEntry | null, busy: boolean, showIn: string): MenuItem[] {
  const items: MenuItem[] = [];
  if (busy) items.push({ kind: 'note', text: kBusyNote });
  if (!target || target.dir) {
    const here = target ? ' here' : '';
    items.push({ kind: 'item', id: 'new-file', label: `New file${here}`, icon: 'plus', disabled: busy });
    items.push({ kind: 'item', id: 'new-folder', label: `New folder${here}`, icon: 'folder-plus', disabled: busy });
  }
  items.push({ kind: 'item', id: 'reveal', label: showIn, icon: 'reveal' });
  if (target) {
    items.push({ kind: 'item', id: 'copy', label: 'Copy path' });
    items.push({ kind: 'item', id: 'copy-relative', label: 'Copy relative path' });
    items.push({ kind: 'sep' });
    items.push({ kind: 'item', id: 'rename', label: 'Rename', disabled: busy });
    items.push({ kind: 'item', id: 'delete', label: 'Delete…', danger: true, disabled: busy });
  }
  return items;
}

/** Where the menu opens: at the pointer, measured from the panel's corner, kept inside the panel. */
export function menuPlace(
  at: { x: number; y: number },
  panel: { width: number; height: number } | null,
): { x: number; y: number } {
  const { width, height } = panel && panel.width > 0 && panel.height > 0 ? panel : { width: 320, height: 400 };
  const clamp = (v: number, low: number, high: number) => Math.max(low, Math.min(v, high));
  return { x: clamp(at.x, 4, width - 196), y: clamp(at.y, 4, height - 260) };
}

/**
 * The absolute path of a workspace entry: the workspace folder joined with it in the folder's own
 * separator ("\" for a Windows folder, "/" otherwise).
 */
export function absolutePath(root: string, path: string): string {
  const windows = /^[A-Za-z]:[\\/]|^\\\\/.test(root) || (root.includes('\\') && !root.includes('/'));
  const sep = windows ? '\\' : '/';
  const base = root.replace(/[\\/]+$/, '');
  const rest = path.replace(/^[\\/]+/, '').replace(/[\\/]/g, sep);
  return rest ? `${base}${sep}${rest}` : base;
}

/** The question before an entry goes to the bin, named as the system names it. */
export function trashQuestion(path: string, dir: boolean, bin: string): string {
  const inside = dir ? ' Everything inside it goes too.' : '';
  return `Move "${path}" to ${bin}?${inside} You can put it back from ${bin}.`;
}

/** Whether an agent works in the workspace: one of its chats runs a turn. */
export function workspaceBusy(
  chats: readonly { workspace_id?: string | null; status?: string }[],
  wsId: string,
): boolean {
  return chats.some((chat) => (chat.workspace_id || 'main') === wsId && chat.status === 'running');
}
