// The voice log view's window of entries: pages from the core merged in older or newer, live
// entries appended, never more than 300 rows kept; and the local dates, times and month
// calendar of its date menu.

/** Where a request entry leads: the chat and the request's place in its transcript. */
export interface VoiceLogLink {
  folder: string;
  sid: string;
  at?: number;
}

/** One entry of the voice log, as the core pages it (`k` is its key, ordered). */
export interface VoiceLogRow {
  k: string;
  ts?: number | null;
  role?: string;
  text?: string;
  target?: string;
  link?: VoiceLogLink | null;
}

/** A page as `voice_log_page` gives it. */
export interface VoiceLogPage {
  rows: VoiceLogRow[];
  has_before: boolean;
  has_after: boolean;
}

/** What the view holds: rows oldest first, and whether entries lie outside them. */
export interface VoiceLogWindow {
  rows: VoiceLogRow[];
  hasBefore: boolean;
  hasAfter: boolean;
}

export const kVoiceLogMaxRows = 300;
export const kVoiceLogPageSize = 100;

export function emptyVoiceLog(): VoiceLogWindow {
  return { rows: [], hasBefore: false, hasAfter: false };
}

/** A page taken as the whole window (the newest entries, a jump to a date or a key). */
export function voiceLogWindowOf(page: VoiceLogPage): VoiceLogWindow {
  return { rows: page.rows.slice(0, kVoiceLogMaxRows), hasBefore: page.has_before, hasAfter: page.has_after };
}

function unseen(rows: VoiceLogRow[], known: VoiceLogRow[]): VoiceLogRow[] {
  const keys = new Set(known.map((row) => row.k));
  return rows.filter((row) => !keys.has(row.k));
}

/** An older page before the window; past 300 rows the newest go. */
export function mergeOlderPage(window: VoiceLogWindow, page: VoiceLogPage): VoiceLogWindow {
  const rows = [...unseen(page.rows, window.rows), ...window.rows];
  const cut = rows.length > kVoiceLogMaxRows;
  return {
    rows: cut ? rows.slice(0, kVoiceLogMaxRows) : rows,
    hasBefore: page.has_before,
    hasAfter: cut ? true : window.hasAfter,
  };
}

/** A newer page after the window; past 300 rows the oldest go. */
export function mergeNewerPage(window: VoiceLogWindow, page: VoiceLogPage): VoiceLogWindow {
  const rows = [...window.rows, ...unseen(page.rows, window.rows)];
  const cut = rows.length > kVoiceLogMaxRows;
  return {
    rows: cut ? rows.slice(rows.length - kVoiceLogMaxRows) : rows,
    hasBefore: cut ? true : window.hasBefore,
    hasAfter: page.has_after,
  };
}

/** A new entry from the core: kept only while the window reaches the newest entries. */
export function mergeLiveEntry(window: VoiceLogWindow, row: VoiceLogRow): VoiceLogWindow {
  if (window.hasAfter || !row.k || window.rows.some((known) => known.k === row.k)) return window;
  // A page of one row with nothing after it.
  return mergeNewerPage(window, { rows: [row], has_before: window.hasBefore, has_after: false });
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** The local date of a time, "YYYY-MM-DD". */
export function localDay(ts: number): string {
  const d = new Date(ts);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** The local hour and minute, two digits each. */
export function clockTime(ts: number): string {
  const d = new Date(ts);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The long date of a time: weekday, day and month ("Friday 31 January"). */
export function longDate(ts: number): string {
  return new Date(ts).toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' });
}

/** Minutes east of UTC of the local time zone now, as `voice_log_days` takes them. */
export function utcOffsetMinutes(at = new Date()): number {
  return -at.getTimezoneOffset();
}

/** Local midnight of a "YYYY-MM-DD" day, in Unix milliseconds. */
export function localMidnight(day: string): number {
  const [y = 1970, m = 1, d = 1] = day.split('-').map(Number);
  return new Date(y, m - 1, d).getTime();
}

export interface QuickChoice {
  label: string;
  day: string;
}

/** "Today" and "Yesterday" when they have entries, and "The very beginning" when any day has. */
export function quickChoices(days: string[], now: number): QuickChoice[] {
  const has = new Set(days);
  const today = new Date(now);
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  const choices: QuickChoice[] = [];
  if (has.has(localDay(now))) choices.push({ label: 'Today', day: localDay(now) });
  if (has.has(localDay(yesterday.getTime()))) choices.push({ label: 'Yesterday', day: localDay(yesterday.getTime()) });
  const first = [...days].sort()[0];
  if (first !== undefined) choices.push({ label: 'The very beginning', day: first });
  return choices;
}

/** A month, as year and 0-based month. */
export interface Month {
  year: number;
  month: number;
}

export function monthOf(day: string): Month {
  const [y = 1970, m = 1] = day.split('-').map(Number);
  return { year: y, month: m - 1 };
}

export function shiftMonth(at: Month, by: number): Month {
  const d = new Date(at.year, at.month + by, 1);
  return { year: d.getFullYear(), month: d.getMonth() };
}

function monthIndex(at: Month): number {
  return at.year * 12 + at.month;
}

/** Whether the calendar may go a month back or on: only as far as the months with entries. */
export function monthMoves(at: Month, days: string[]): { previous: boolean; next: boolean } {
  const sorted = [...days].sort();
  const oldest = sorted[0];
  const newest = sorted[sorted.length - 1];
  if (oldest === undefined || newest === undefined) return { previous: false, next: false };
  const first = monthIndex(monthOf(oldest));
  const last = monthIndex(monthOf(newest));
  return { previous: monthIndex(at) > first, next: monthIndex(at) < last };
}

export interface CalendarDay {
  day: string;
  date: number;
  enabled: boolean;
}

/** The month's weeks, Monday first; cells outside the month are null. */
export function monthWeeks(at: Month, days: string[]): (CalendarDay | null)[][] {
  const has = new Set(days);
  const first = new Date(at.year, at.month, 1);
  const length = new Date(at.year, at.month + 1, 0).getDate();
  const lead = (first.getDay() + 6) % 7;
  const cells: (CalendarDay | null)[] = Array.from({ length: lead }, () => null);
  for (let date = 1; date <= length; date++) {
    const day = `${at.year}-${two(at.month + 1)}-${two(date)}`;
    cells.push({ day, date, enabled: has.has(day) });
  }
  while (cells.length % 7 !== 0) cells.push(null);
  const weeks: (CalendarDay | null)[][] = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7));
  return weeks;
}

/** The title of a request's button. */
export function requestTitle(row: VoiceLogRow, gone: boolean): string {
  if (!row.link) return 'Sent before requests could be opened from here';
  return gone ? 'That chat no longer exists' : 'Open this chat at this request';
}
