// How the transcript's entries are arranged for display: reply markers removed, undone turns
// dimmed, failed first tries hidden, sub-agent steps kept inside their sub-agent, and runs of
// finished steps folded into one row.

import type { Entry } from './transcript';
import { dimmedFrom, isTurnStart } from './chatControls';
import { reviewMark } from './reviewSteps';
import { isHandoffTool } from '../display/chains';

/** The entry kinds the chat view knows how to draw; any other shows as a plain fallback row. */
export const kKnownKinds: ReadonlySet<string> = new Set([
  'user',
  'agent',
  'tool',
  'thought',
  'permission',
  'plan',
  'revert',
  'files',
  'limit_wait',
  'loop',
  'loop_run',
  'loop_end',
  'resumed',
  'note',
  'interrupted',
  'error',
  'merged',
  'autoarchived',
  'branch',
  'stopped',
  'agent_pick',
  'handoff',
  'chain',
  'model',
  'setup',
  'compacted',
  'cleared',
  // Where a forked chat came from.
  'fork',
  'forked',
  'command',
  'account_switch',
  'update_needed',
  'model_unavailable',
  'provider_signin',
  'model_older',
  'login_needed',
  'question',
  'session',
  'screenshot',
  'voice_turn',
  'undo',
  'redo',
  'usage',
  'checkpoint',
]);

/** Kinds that are kept for their effect on others and never drawn themselves. */
const kSilentKinds: ReadonlySet<string> = new Set(['undo', 'redo', 'usage', 'checkpoint', 'voice_turn']);

const kMeta: ReadonlySet<string> = new Set(['setup', 'agent_pick', 'handoff', 'session', 'usage', 'checkpoint']);

const kToolLabels: Record<string, string> = {
  execute: 'Bash',
  read: 'Read',
  edit: 'Edit',
  delete: 'Delete',
  move: 'Move',
  search: 'Search',
  fetch: 'Fetch',
  think: 'Think',
};

/** A tool step's name from its kind. */
export function toolLabel(kind: unknown): string {
  if (typeof kind !== 'string' || kind === '') return 'Tool';
  return kToolLabels[kind] ?? kind.charAt(0).toUpperCase() + kind.slice(1);
}

/** The label the sidebar's activity line uses (the fixed list, "Tool" for anything else). */
export function activityLabel(kind: unknown): string {
  return typeof kind === 'string' && Object.hasOwn(kToolLabels, kind) ? kToolLabels[kind]! : 'Tool';
}

const kMarkerStart = /^(?:LUMO-(MEMORY|ABOUT|SAY|PROJECT))[`*]*\s*:/;

/** An agent reply without the lines of the reply protocol (memory blocks, about, say, project). */
export function stripReplyMarkers(text: string): string {
  const out: string[] = [];
  let hidden = false;
  for (const line of text.split('\n')) {
    const bare = line.trim().replace(/^[`*]+/, '');
    if (hidden) {
      if (bare.replace(/[`*]+$/, '') === 'LUMO-END') hidden = false;
      continue;
    }
    const match = kMarkerStart.exec(bare);
    if (match) {
      if (match[1] === 'MEMORY') hidden = true;
      continue;
    }
    out.push(line);
  }
  return out.join('\n').trimEnd();
}

/** A duration in seconds as the steps write it: "<s>s", "<m>m <s>s" or "<h>h <m>m". */
export function stepDuration(secs: number): string {
  const s = Math.round(secs);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

function isHandoffStep(entry: Entry): boolean {
  return (
    entry.kind === 'tool' &&
    isHandoffTool(
      typeof entry.text === 'string' ? entry.text : null,
      typeof entry.title === 'string' ? entry.title : null,
    )
  );
}

/** One row of the arranged transcript. */
export type Row =
  | { type: 'entry'; entry: Entry; key: string; dimmed: boolean; failed: boolean }
  | { type: 'fold'; key: string; label: string; rows: Row[]; dimmed: boolean };

export interface ArrangeOptions {
  fold: boolean;
}

/**
 * Failed turns that were tried again: a turn start before an error that an agent reply follows
 * is hidden when its turn did no work (the message was sent again), else marked failed; errors
 * that no reply follows stay shown. Indexes into `entries`.
 */
export function retriedTurns(entries: readonly Entry[]): {
  hiddenStarts: Set<number>;
  failedStarts: Set<number>;
  errorShown: Set<number>;
} {
  const hiddenStarts = new Set<number>();
  const failedStarts = new Set<number>();
  const errorShown = new Set<number>();
  for (let i = 0; i < entries.length; i++) {
    if (entries[i]!.kind !== 'error') continue;
    const replied = entries.slice(i + 1).some((e) => e.kind === 'agent');
    if (!replied) {
      errorShown.add(i);
      continue;
    }
    let start = i - 1;
    while (start >= 0 && !isTurnStart(entries[start]!)) start--;
    if (start < 0) continue;
    let end = i + 1;
    while (end < entries.length && !isTurnStart(entries[end]!) && entries[end]!.kind !== 'agent') end++;
    const worked = entries
      .slice(start + 1, end)
      .some((e) => ['tool', 'thought', 'agent', 'files', 'plan', 'question', 'permission'].includes(e.kind));
    (worked ? failedStarts : hiddenStarts).add(start);
  }
  return { hiddenStarts, failedStarts, errorShown };
}

/** Arranges the window's entries into the rows the view draws. */
export function arrangeEntries(entries: readonly Entry[], keys: readonly string[], options: ArrangeOptions): Row[] {
  // Undo state: the earliest pending undo's start dims everything at or after it.
  const dimFrom = dimmedFrom(entries);
  const { hiddenStarts, failedStarts, errorShown } = retriedTurns(entries);

  const rows: Row[] = [];
  entries.forEach((entry, i) => {
    if (kSilentKinds.has(entry.kind)) return;
    if (entry.parent) return;
    if (isHandoffStep(entry)) return;
    if (entry.kind === 'error' && !errorShown.has(i)) return;
    if (hiddenStarts.has(i)) return;
    rows.push({ type: 'entry', entry, key: keys[i]!, dimmed: entry.ts >= dimFrom, failed: failedStarts.has(i) });
  });
  return options.fold ? foldRows(rows) : rows;
}

/**
 * The rows of `next`, each replaced by the row of `previous` with its key where the two draw the
 * same: the view then leaves alone the rows a page or a new entry did not change, instead of
 * updating every row on screen.
 */
export function keepUnchangedRows(previous: readonly Row[], next: Row[]): Row[] {
  if (!previous.length) return next;
  const byKey = new Map<string, Row>();
  for (const row of previous) byKey.set(row.key, row);
  return next.map((row) => {
    const old = byKey.get(row.key);
    return old && sameRow(old, row) ? old : row;
  });
}

function sameRow(a: Row, b: Row): boolean {
  if (a.type === 'entry')
    return b.type === 'entry' && a.entry === b.entry && a.dimmed === b.dimmed && a.failed === b.failed;
  return (
    b.type === 'fold' &&
    a.label === b.label &&
    a.dimmed === b.dimmed &&
    a.rows.length === b.rows.length &&
    a.rows.every((row, i) => sameRow(row, b.rows[i]!))
  );
}

function isFoldable(entry: Entry): boolean {
  if (entry.kind === 'tool')
    return (entry.status === 'complete' || entry.status === 'completed') && !reviewMark(entry)?.blocked;
  return entry.kind === 'thought' || entry.kind === 'permission';
}

function foldRows(rows: Row[]): Row[] {
  const out: Row[] = [];
  let run: Row[] = [];
  const flush = (): void => {
    const steps = run.filter((r) => r.type === 'entry' && !kMeta.has(r.entry.kind));
    if (steps.length >= 2) {
      const first = run[0]!;
      out.push({
        type: 'fold',
        key: `f-${first.key}`,
        label: foldLabel(steps.map((r) => (r as { entry: Entry }).entry)),
        rows: run,
        dimmed: first.dimmed,
      });
    } else out.push(...run);
    run = [];
  };
  for (const row of rows) {
    const entry = row.type === 'entry' ? row.entry : null;
    if (entry && isFoldable(entry)) run.push(row);
    else if (entry && run.length && ['checkpoint', 'session', 'usage'].includes(entry.kind)) run.push(row);
    else {
      flush();
      out.push(row);
    }
  }
  flush();
  return out;
}

function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** The label of a fold row: what its steps did and how long they took. */
export function foldLabel(steps: readonly Entry[]): string {
  const count = (kind: string): number => steps.filter((e) => e.kind === 'tool' && e.tool_kind === kind).length;
  const edited = new Set(
    steps
      .filter((e) => e.kind === 'tool' && ['edit', 'delete', 'move'].includes(String(e.tool_kind)))
      .map((e) => String(e.text ?? '')),
  ).size;
  const known = ['execute', 'read', 'edit', 'delete', 'move', 'search', 'fetch', 'agent'];
  const other = steps.filter((e) => e.kind === 'tool' && !known.includes(String(e.tool_kind))).length;
  const permissions = steps.filter((e) => e.kind === 'permission').length;
  const parts: string[] = [];
  const ran = count('execute');
  if (ran) parts.push(`ran ${plural(ran, 'command', 'commands')}`);
  const read = count('read');
  if (read) parts.push(`read ${plural(read, 'file', 'files')}`);
  if (edited) parts.push(`edited ${plural(edited, 'file', 'files')}`);
  const searched = count('search');
  if (searched) parts.push(`searched ${plural(searched, 'time', 'times')}`);
  const fetched = count('fetch');
  if (fetched) parts.push(`fetched ${plural(fetched, 'page', 'pages')}`);
  const agents = count('agent');
  if (agents) parts.push(`ran ${plural(agents, 'agent', 'agents')}`);
  if (other) parts.push(`did ${plural(other, 'other step', 'other steps')}`);
  if (permissions) parts.push(`asked ${plural(permissions, 'permission', 'permissions')}`);
  const secs = steps.reduce((sum, e) => sum + (typeof e.secs === 'number' ? e.secs : 0), 0);
  const duration = secs >= 1 ? stepDuration(Math.max(5, secs)) : '';
  if (!parts.length) return duration ? `Thought for ${duration}` : 'Thought';
  const label = [...parts, ...(duration ? [duration] : [])].join(' · ');
  return label.charAt(0).toUpperCase() + label.slice(1);
}

/** The title of an error card, by what its text (the agent's or its provider's words) says. */
export function errorTitle(text: string): string {
  const t = text.toLowerCase();
  if (/rate limit|too many requests|\b429\b|overloaded|\b529\b|quota|usage limit/.test(t)) return 'Rate limit hit';
  if (
    /sign in|log in|logged out|unauthori[sz]ed|\b401\b|\b403\b|authentication|api key|expired token|invalid (key|token)/.test(
      t,
    )
  )
    return 'Sign-in needed';
  if (
    /api error|server error|bad gateway|unavailable|connection error|disconnect|internal error|\b50\d\b|timeout|timed out|network error|fetch failed|econn/.test(
      t,
    )
  )
    return 'API error';
  return 'The agent hit an error';
}

/** Whether an error card offers "Report": only for the agent's own errors and the API's. */
export function errorReportable(title: string): boolean {
  return title === 'The agent hit an error' || title === 'API error';
}

/** Texts longer than this are folded behind a "Show all" button. */
export const kFoldChars = 4000;
export const kFoldLines = 40;

/** Whether a text is long enough to be folded, and its folded head. */
export function foldText(text: string): { folded: boolean; head: string } {
  const lines = text.split('\n');
  if (text.length <= kFoldChars && lines.length <= kFoldLines) return { folded: false, head: text };
  let head = lines.slice(0, kFoldLines).join('\n');
  if (head.length > kFoldChars) head = head.slice(0, kFoldChars);
  return { folded: true, head };
}

/** A user entry's outline label: its text, or "<n> attachment(s)". */
export function outlineLabel(entry: Entry): string {
  const text = typeof entry.text === 'string' ? entry.text.trim() : '';
  if (text) return text;
  const n = Array.isArray(entry.attachments) ? entry.attachments.length : 0;
  return `${n} ${n === 1 ? 'attachment' : 'attachments'}`;
}

/** "HH:MM" of a time in milliseconds. */
export function clockTime(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

/** A message of the outline beside the transcript: the row's key and its label. */
export interface OutlineMessage {
  key: string;
  label: string;
}

/**
 * The user's messages the outline lists: the last `count` (at least 3) shown user entries with
 * text or attachments, leaving out those that start with "[" (notes Lumo sends in the user's
 * place).
 */
export function outlineMessages(rows: readonly Row[], count: number): OutlineMessage[] {
  const messages: OutlineMessage[] = [];
  for (const row of rows) {
    if (row.type !== 'entry' || row.entry.kind !== 'user') continue;
    const text = typeof row.entry.text === 'string' ? row.entry.text.trim() : '';
    const attached = Array.isArray(row.entry.attachments) && row.entry.attachments.length > 0;
    if ((!text && !attached) || text.startsWith('[')) continue;
    messages.push({ key: row.key, label: outlineLabel(row.entry) });
  }
  return messages.slice(-Math.max(3, count));
}
