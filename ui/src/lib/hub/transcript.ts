// The chat view's transcript window: up to 600 entries of the chat's transcript, paged in 100 at a
// time, with the arithmetic of prepending, appending and following the file as the agent writes.

/** One transcript entry as the core gives it; `o` is its position in the transcript file. */
export interface Entry {
  kind: string;
  ts: number;
  o?: number;
  [field: string]: unknown;
}

export interface TranscriptWindow {
  rows: Entry[];
  start: number;
  end: number;
  hasBefore: boolean;
  hasAfter: boolean;
}

/** A `transcript_page` answer. */
export interface TranscriptPage {
  rows: Entry[];
  start: number;
  end: number;
  has_before: boolean;
  has_after: boolean;
  gen: number;
  reset?: boolean;
}

/** A `transcript_since` answer. */
export interface TranscriptSince {
  rows: Entry[];
  offset: number;
  gen: number;
  reset?: boolean;
  has_before?: boolean;
}

/**
 * An answer with only the rows that are entries: a line of the file that reads as JSON but is no
 * object (a damaged or hand-edited line such as `null`) comes as it is, and the view shows entries.
 */
export function withEntryRows<T extends { rows: readonly unknown[] }>(answer: T): T {
  const rows = answer.rows.filter((row) => typeof row === 'object' && row !== null && !Array.isArray(row));
  return rows.length === answer.rows.length ? answer : { ...answer, rows };
}

export const kWindowCapacity = 600;
export const kPageSize = 100;

export function emptyWindow(): TranscriptWindow {
  return { rows: [], start: 0, end: 0, hasBefore: false, hasAfter: false };
}

export function windowFromPage(page: TranscriptPage): TranscriptWindow {
  return { rows: page.rows, start: page.start, end: page.end, hasBefore: page.has_before, hasAfter: page.has_after };
}

/** The key of an entry in the view: its file position, or its time and index when it has none. */
export function entryKey(entry: Entry, index: number): string {
  return typeof entry.o === 'number' ? `o${entry.o}` : `x${entry.ts}-${index}`;
}

/** An older page goes before the window; past capacity the newest rows are dropped. */
export function prependPage(window: TranscriptWindow, page: TranscriptPage): TranscriptWindow {
  const rows = [...page.rows, ...window.rows];
  const merged = { rows, start: page.start, end: window.end, hasBefore: page.has_before, hasAfter: window.hasAfter };
  if (rows.length <= kWindowCapacity) return merged;
  const kept = rows.slice(0, kWindowCapacity);
  return { ...merged, rows: kept, end: rows[kWindowCapacity]!.o ?? window.end, hasAfter: true };
}

/**
 * The rows of a read that the window doesn't hold yet: two reads from one cursor can both arrive,
 * and a row the window holds must not be shown twice.
 */
function unheld(window: TranscriptWindow, rows: readonly Entry[]): Entry[] {
  return rows.filter((row) => typeof row.o !== 'number' || row.o >= window.end);
}

/** A newer page goes after the window; past capacity the oldest rows are dropped. */
export function appendPage(window: TranscriptWindow, page: TranscriptPage): TranscriptWindow {
  const rows = [...window.rows, ...unheld(window, page.rows)];
  const merged = { rows, start: window.start, end: page.end, hasBefore: window.hasBefore, hasAfter: page.has_after };
  if (rows.length <= kWindowCapacity) return merged;
  const kept = rows.slice(-kWindowCapacity);
  return { ...merged, rows: kept, start: kept[0]!.o ?? window.start, hasBefore: true };
}

/** Merges what was appended to the file since the cursor. */
export function mergeSince(window: TranscriptWindow, since: TranscriptSince): TranscriptWindow {
  if (since.reset) {
    return {
      rows: since.rows,
      start: since.rows[0]?.o ?? since.offset,
      end: since.offset,
      hasBefore: since.has_before ?? false,
      hasAfter: false,
    };
  }
  const fresh = unheld(window, since.rows);
  if (fresh.length === 0) return { ...window, end: Math.max(window.end, since.offset) };
  const rows = [...window.rows, ...fresh];
  const end = Math.max(window.end, since.offset);
  if (rows.length <= kWindowCapacity) return { ...window, rows, end };
  const kept = rows.slice(-kWindowCapacity);
  return { ...window, rows: kept, start: kept[0]!.o ?? window.start, end, hasBefore: true };
}

/**
 * Drops the optimistic entries that the transcript now holds: every one not later than the newest
 * `user` entry among the new rows.
 */
export function settleOptimistic(optimistic: readonly Entry[], rows: readonly Entry[]): Entry[] {
  let newest = -Infinity;
  for (const row of rows) if (row.kind === 'user' && row.ts > newest) newest = row.ts;
  if (newest === -Infinity) return [...optimistic];
  return optimistic.filter((entry) => entry.ts > newest);
}

/** Paging decisions while scrolling: which page to load, if any, given the view's distances. */
export function pagingStep(
  window: Pick<TranscriptWindow, 'hasBefore' | 'hasAfter'>,
  fromTop: number,
  fromBottom: number,
  reach = 1200,
): 'older' | 'newer' | null {
  if (fromTop < reach && window.hasBefore) return 'older';
  if (fromBottom < reach && window.hasAfter) return 'newer';
  return null;
}
