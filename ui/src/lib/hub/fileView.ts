// The file view's rules as plain data: what kind a file is, which editor language it gets, the
// texts of its header, its notes and its body, the comment a line range makes, and the view's
// choices kept in the window's local storage.

import { readLocal, writeLocal } from '../foundation/localStore';

export type FileKind = 'md' | 'image' | 'pdf' | 'text';
export type PreviewKind = 'md' | 'svg';
export type PreviewMode = 'source' | 'preview';
export type DiffLayout = 'unified' | 'split';

/** The file record `workspace_file` gives. */
export interface FileRecord {
  path?: string;
  current?: string | null;
  base?: string | null;
  hash?: string | null;
  binary?: boolean;
  too_large?: boolean;
  eol_change?: string | null;
}

/** The data `workspace_file_data` gives for a picture or a PDF file. */
export interface FileData {
  url?: string | null;
  hash?: string | null;
  bytes?: number;
  too_large?: boolean;
}

/** The text after the last dot of the file's name, in lower case; none without a dot. */
export function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

const kImages = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico', 'avif']);

export function fileKind(path: string): FileKind {
  const ext = extensionOf(path);
  if (ext === 'md' || ext === 'markdown') return 'md';
  if (kImages.has(ext)) return 'image';
  if (ext === 'pdf') return 'pdf';
  return 'text';
}

/** The previewable kind of a file (Markdown or an SVG picture), or none. */
export function previewKind(path: string): PreviewKind | null {
  if (fileKind(path) === 'md') return 'md';
  return extensionOf(path) === 'svg' ? 'svg' : null;
}

/** Pictures other than SVG and PDF files: shown from the file's data, never as text. */
export function showsData(path: string): boolean {
  const kind = fileKind(path);
  return kind === 'pdf' || (kind === 'image' && extensionOf(path) !== 'svg');
}

export type EditorLanguage =
  | { name: 'javascript'; jsx: boolean; typescript: boolean }
  | { name: 'html' | 'css' | 'json' | 'markdown' | 'rust' | 'python' | 'yaml' | 'toml' | 'shell' }
  | { name: 'plain' };

const kLanguages: Record<string, EditorLanguage> = {};
for (const ext of ['js', 'mjs', 'cjs', 'jsx']) kLanguages[ext] = { name: 'javascript', jsx: true, typescript: false };
for (const ext of ['ts', 'mts', 'cts']) kLanguages[ext] = { name: 'javascript', jsx: false, typescript: true };
kLanguages.tsx = { name: 'javascript', jsx: true, typescript: true };
const kByName: [EditorLanguage['name'], string[]][] = [
  ['html', ['svelte', 'vue', 'html', 'htm']],
  ['css', ['css', 'scss', 'less']],
  ['json', ['json']],
  ['markdown', ['md', 'markdown']],
  ['rust', ['rs']],
  ['python', ['py']],
  ['yaml', ['yml', 'yaml']],
  ['toml', ['toml']],
  ['shell', ['sh', 'bash', 'zsh']],
];
for (const [name, exts] of kByName) for (const ext of exts) kLanguages[ext] = { name } as EditorLanguage;

export function editorLanguage(path: string): EditorLanguage {
  return kLanguages[extensionOf(path)] ?? { name: 'plain' };
}

/** The text with every CRLF (and lone CR) as LF. */
export function lf(text: string): string {
  return text.replace(/\r\n?/g, '\n');
}

/** "Show changes" starts on when there is a base that differs from the text, line endings ignored. */
export function showChangesAtFirst(record: FileRecord): boolean {
  return record.base != null && record.current != null && lf(record.base) !== lf(record.current);
}

/** The file's text when it opens in the editor; none when it is deleted, binary or too large. */
export function editableText(record: FileRecord | null): string | null {
  if (!record || record.binary || record.too_large) return null;
  return record.current ?? null;
}

/** A size as the header shows it: from 1 MiB "<x.x> MB", else whole KB, at least 1. */
export function sizeLabel(bytes: number): string {
  if (bytes >= 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

/** "Line <n>" or "Lines <a>–<b>" (capitalised for the comment row), or the lower-case form. */
export function linesLabel(first: number, last: number, capital = true): string {
  const text = first === last ? `line ${first}` : `lines ${first}–${last}`;
  return capital ? text.charAt(0).toUpperCase() + text.slice(1) : text;
}

/** What a comment adds to the composer's draft. */
export function commentLine(path: string, first: number, last: number, text: string): string {
  return `${path} ${linesLabel(first, last, false)}: ${text}`;
}

/** The draft with a comment appended on a line of its own. */
export function draftWithComment(draft: string, comment: string): string {
  if (!draft.trim()) return comment;
  return `${draft.replace(/\s+$/, '')}\n${comment}`;
}

export function commentAddedNote(first: number, last: number): string {
  return `Added to your message — ${linesLabel(first, last, false)}. Add more, then send them together.`;
}

/** The folder part (with its slash) and the name of a path. */
export function splitPath(path: string): { dir: string; name: string } {
  const slash = path.lastIndexOf('/');
  return { dir: path.slice(0, slash + 1), name: path.slice(slash + 1) };
}

export function turnLabelTitle(until: string | null): string {
  return until ? 'What this turn changed — read-only history' : 'What the latest turn changed';
}

export function showChangesTitle(turnLabel: string | null): string {
  return turnLabel ? 'Mark what this turn changed' : 'Mark what this branch changed';
}

export function beforeTitle(turnLabel: string | null): string {
  return turnLabel ? 'Before this turn' : 'Where the branch started';
}

export function previewTitle(kind: PreviewKind): string {
  return kind === 'md' ? 'The file rendered — the parts a change touched marked' : 'The picture';
}

export const kBusyNote = "The agent is working in this workspace — editing opens when it's done.";
export const kHistoryNote = 'An earlier turn\'s changes — read-only. Pick "All changes" in Changes to edit the file.';
export const kConflictText = 'This file changed on disk since you opened it.';
export const kChangedOnDisk = 'changed-on-disk';

export function unsavedText(path: string): string {
  return `Unsaved changes in ${splitPath(path).name}. `;
}

/** The body's note for a file that shows no editor or picture; none when something shows. */
export function bodyNote(path: string, record: FileRecord, data: FileData | null): string | null {
  if (showsData(path)) {
    if (data?.too_large || record.too_large) return 'Larger than 15 MB — not shown here.';
    if (data && !data.url) return 'Deleted on this branch.';
    if (!data) return 'Loading…';
    return null;
  }
  if (record.too_large) return 'Larger than 1 MB — not opened here.';
  if (record.binary) return 'Binary file — not shown.';
  if (record.current == null) return 'Deleted on this branch.';
  return null;
}

// ---- Choices kept in the window's local storage --------------------------------------------------

export const kDiffSplitKey = 'lumo.diffSplit';

export function previewModeKey(kind: PreviewKind): string {
  return `lumo.previewMode.${kind}`;
}

export function readDiffLayout(): DiffLayout {
  return readLocal(kDiffSplitKey) === '1' ? 'split' : 'unified';
}

export function storeDiffLayout(layout: DiffLayout): void {
  writeLocal(kDiffSplitKey, layout === 'split' ? '1' : '0');
}

export function readPreviewMode(kind: PreviewKind): PreviewMode {
  const value = readLocal(previewModeKey(kind));
  if (value === 'source' || value === 'preview') return value;
  return kind === 'svg' ? 'preview' : 'source';
}

export function storePreviewMode(kind: PreviewKind, mode: PreviewMode): void {
  writeLocal(previewModeKey(kind), mode);
}

/**
 * The changed file a step goes to from `path`, round the list; a file not in the list steps to the
 * first (or, backwards, the last). None with fewer than two changed files.
 */
export function steppedFile(paths: readonly string[], path: string, direction: -1 | 1): string | null {
  if (paths.length < 2) return null;
  const i = paths.indexOf(path);
  if (i < 0) return (direction > 0 ? paths[0] : paths[paths.length - 1]) ?? null;
  return paths[(i + direction + paths.length) % paths.length] ?? null;
}

/** "<n> / <count>" for a file of the change list; none for a file not in it. */
export function changePosition(paths: readonly string[], path: string): string | null {
  const i = paths.indexOf(path);
  return i < 0 ? null : `${i + 1} / ${paths.length}`;
}
