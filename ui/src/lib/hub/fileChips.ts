// The chips of the files a turn changed: the summary over several files, each chip's title, and
// how many chips fit on two lines, the rest behind "+<n> more".

export interface ChangedFileChip {
  path: string;
  status?: string;
  added?: number;
  removed?: number;
}

/** The chips of a files entry's list; anything without a path is left out. */
export function fileChips(files: unknown): ChangedFileChip[] {
  if (!Array.isArray(files)) return [];
  return files.filter(
    (f): f is ChangedFileChip => !!f && typeof f === 'object' && typeof (f as ChangedFileChip).path === 'string',
  );
}

/** "<n> files · +<added> −<removed>", over more than one file; null for one. */
export function filesSummary(files: readonly ChangedFileChip[]): string | null {
  if (files.length < 2) return null;
  const added = files.reduce((sum, f) => sum + (f.added ?? 0), 0);
  const removed = files.reduce((sum, f) => sum + (f.removed ?? 0), 0);
  return `${files.length} files · +${added} −${removed}`;
}

export function chipTitle(file: ChangedFileChip): string {
  return `${file.path} +${file.added ?? 0} −${file.removed ?? 0} — open`;
}

/**
 * How many chips to show on two lines, from the tops of all the chips laid out in a row that
 * wraps: those whose top is on the first two lines, one fewer when some are left over (their
 * "+<n> more" takes that place); all when everything fits.
 */
export function chipsOnTwoLines(tops: readonly number[]): number {
  const lines = [...new Set(tops.map((t) => Math.round(t)))].sort((a, b) => a - b);
  if (lines.length <= 2) return tops.length;
  const last = lines[1]!;
  const fitting = tops.filter((t) => Math.round(t) <= last).length;
  return Math.max(1, fitting - 1);
}

export function moreToggle(hidden: number, total: number, open: boolean): { label: string; title: string } {
  return open
    ? { label: 'Show less', title: 'Show only two lines' }
    : { label: `+${hidden} more`, title: `Show all ${total} files` };
}
