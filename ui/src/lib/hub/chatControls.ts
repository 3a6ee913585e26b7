// Which message carries which control: the Undo button on the last reply of the newest turn that
// can still be undone, Undone + Redo on the reply of the latest undone turn, the fork points, and
// Retry on the last error of a turn, and Continue on a turn a quit cut off. Worked out over the transcript's loaded window.
import type { Entry } from './transcript';
import { latestChainEntries } from './chainEntries';
import { kAnsweredKinds } from './outcomeFixes';
import { noteControls, type NoteControls } from './noteControls';
import { replyCosts, type ReplyCost } from './replyCost';

export interface Checkpoint {
  n: number;
  prompt?: string;
  ts: number;
}

export interface ControlState {
  /** A send is in flight or the agent works in the chat. */
  busy: boolean;
  /** Newer entries exist after the loaded window. */
  hasAfter: boolean;
  checkpoints: readonly Checkpoint[];
  /** When plan mode started, while the chat is in it (0 or absent: not planning). */
  planSince?: number;
}

export interface UndoControl {
  n: number;
  files: number;
}

export interface RetryControl {
  text: string;
  paths: string[];
  voice?: number;
  /** Files the turn changed before it failed. */
  changed: number;
}

/** An outcome entry's fixes: whether one was chosen already, and the request to send again. */
export interface OutcomeControl {
  answered: boolean;
  retry: RetryControl | null;
}

/** The controls of one entry. */
export interface EntryControls extends NoteControls {
  outcome?: OutcomeControl;
  undo?: UndoControl;
  redo?: boolean;
  implementPlan?: boolean;
  forkBefore?: boolean;
  forkAfter?: boolean;
  retry?: RetryControl;
  /** What the reply cost, as its agent reported it. */
  cost?: ReplyCost;
  /** A chain entry that is its chain's latest in the window: the one that can carry the chain's buttons. */
  chainLatest?: boolean;
}

const kMetaKinds: ReadonlySet<string> = new Set(['setup', 'agent_pick', 'handoff', 'session', 'usage', 'checkpoint']);
const kOutcomeKinds: ReadonlySet<string> = new Set(['model_unavailable', 'provider_signin', 'login_needed']);
const kEditKinds: ReadonlySet<string> = new Set(['edit', 'delete', 'move']);

export function isTurnStart(entry: Entry): boolean {
  return (entry.kind === 'user' && !entry.said) || entry.kind === 'voice_turn';
}

function isReply(entry: Entry): boolean {
  return entry.kind === 'agent' && !entry.parent;
}

/** The undos not yet redone, oldest first: each `undo` opens one, a `redo` closes the latest with its number. */
export function pendingUndos(entries: readonly Entry[]): { index: number; n: number; since: number }[] {
  const pending: { index: number; n: number; since: number }[] = [];
  entries.forEach((entry, index) => {
    if (entry.kind === 'undo') pending.push({ index, n: Number(entry.n), since: Number(entry.since ?? entry.ts) });
    else if (entry.kind === 'redo') {
      const at = pending.map((p) => p.n).lastIndexOf(Number(entry.n));
      if (at >= 0) pending.splice(at, 1);
    }
  });
  return pending;
}

/** The time from which entries belong to an undone turn (Infinity when none is undone). */
export function dimmedFrom(entries: readonly Entry[]): number {
  const pending = pendingUndos(entries);
  return pending.length ? Math.min(...pending.map((p) => p.since)) : Infinity;
}

function filesOf(entry: Entry): number {
  return Array.isArray(entry.files) ? entry.files.length : 0;
}

function undoControl(
  entries: readonly Entry[],
  dimFrom: number,
  pending: ReturnType<typeof pendingUndos>,
  checkpoints: readonly Checkpoint[],
): { index: number; control: UndoControl } | null {
  const dimmed = (e: Entry): boolean => e.ts >= dimFrom;
  let start = -1;
  for (let i = entries.length - 1; i >= 0; i--) {
    if (isTurnStart(entries[i]!) && !dimmed(entries[i]!)) {
      start = i;
      break;
    }
  }
  if (start < 0) return null;
  if (entries.slice(start + 1).some((e) => e.kind === 'cleared')) return null;
  let reply = -1;
  let n: number | null = null;
  let files = 0;
  let outcome = false;
  let tool = false;
  for (let i = start + 1; i < entries.length && !isTurnStart(entries[i]!); i++) {
    const entry = entries[i]!;
    if (dimmed(entry) || entry.kind === 'undo' || entry.kind === 'redo') continue;
    if (isReply(entry)) reply = i;
    else if (entry.kind === 'files') {
      n = Number(entry.n);
      files = filesOf(entry);
    } else if (entry.kind === 'checkpoint' && n === null && typeof entry.n === 'number') n = entry.n;
    else if (kOutcomeKinds.has(entry.kind)) outcome = true;
    else if (entry.kind === 'tool') tool = true;
  }
  if (reply < 0 || (outcome && !tool && !files)) return null;
  // Checkpoints at or past a pending undo's number are already undone.
  const covered = pending.length ? Math.min(...pending.map((p) => p.n)) : Infinity;
  const open = checkpoints.filter((c) => c.n < covered).map((c) => c.n);
  if (!open.length) return null;
  const newest = Math.max(...open);
  if (n === null) {
    // A turn without a files entry is numbered by the checkpoint taken at its start.
    const startTs = entries[start]!.ts;
    const taken = checkpoints.filter((c) => c.ts <= entries[reply]!.ts && c.ts >= startTs - 1000);
    n = taken.length ? Math.max(...taken.map((c) => c.n)) : null;
  }
  if (n !== newest) return null;
  return { index: reply, control: { n, files } };
}

function redoIndex(entries: readonly Entry[], pending: ReturnType<typeof pendingUndos>): number {
  const latest = pending.at(-1);
  if (!latest) return -1;
  const first = entries.findIndex((e) => e.ts >= latest.since);
  if (first < 0) return -1;
  let reply = -1;
  for (let i = first; i < latest.index; i++) {
    if (i > first && isTurnStart(entries[i]!)) break;
    if (isReply(entries[i]!)) reply = i;
  }
  return reply;
}

/** The turn start a checkpoint belongs to: the one just before it (over meta entries), else the next. */
function turnOfCheckpoint(entries: readonly Entry[], checkpoint: Checkpoint): number {
  let i = entries.findIndex((e) => e.ts > checkpoint.ts);
  if (i < 0) i = entries.length;
  for (let j = i - 1; j >= 0; j--) {
    const entry = entries[j]!;
    if (isTurnStart(entry)) return j;
    if (!kMetaKinds.has(entry.kind)) break;
  }
  for (let j = i; j < entries.length; j++) if (isTurnStart(entries[j]!)) return j;
  return -1;
}

/** The request of the turn an entry belongs to, to send again; null when it had none. */
function turnRequest(entries: readonly Entry[], index: number): RetryControl | null {
  let start = index - 1;
  while (start >= 0 && !isTurnStart(entries[start]!)) start--;
  if (start < 0) return null;
  const first = entries[start]!;
  const text = typeof first.text === 'string' ? first.text : '';
  const paths = Array.isArray(first.attachments) ? first.attachments.map(String) : [];
  const voice = first.kind === 'voice_turn' ? first.ts : undefined;
  if (!text && !paths.length && voice === undefined) return null;
  let changed = 0;
  const edited = new Set<string>();
  for (const entry of entries.slice(start + 1, index)) {
    if (entry.kind === 'files') changed += filesOf(entry);
    else if (
      entry.kind === 'tool' &&
      kEditKinds.has(String(entry.tool_kind)) &&
      (entry.status === 'completed' || entry.status === 'complete')
    )
      edited.add(String(entry.text ?? entry.title ?? entry.id));
  }
  changed = Math.max(changed, edited.size);
  return voice === undefined ? { text, paths, changed } : { text, paths: [], voice, changed };
}

function retryControl(entries: readonly Entry[], index: number): RetryControl | null {
  const later = entries.slice(index + 1);
  if (later.some((e) => isTurnStart(e) || isReply(e) || e.kind === 'error')) return null;
  return turnRequest(entries, index);
}

/** The controls of the window's entries, by entry. */
export function chatControls(entries: readonly Entry[], state: ControlState): Map<Entry, EntryControls> {
  const controls = new Map<Entry, EntryControls>();
  const at = (i: number): EntryControls => {
    let c = controls.get(entries[i]!);
    if (!c) controls.set(entries[i]!, (c = {}));
    return c;
  };
  const kFixKinds = new Set([...kAnsweredKinds, 'login_needed']);
  entries.forEach((entry, i) => {
    if (!kFixKinds.has(entry.kind)) return;
    const answered = entries.slice(i + 1).some((e) => e.kind === 'note' && e.answers === 'model');
    at(i).outcome = { answered, retry: turnRequest(entries, i) };
  });
  for (const entry of latestChainEntries(entries)) at(entries.indexOf(entry)).chainLatest = true;
  entries.forEach((entry, i) => {
    if (entry.kind !== 'error' || entry.parent) return;
    const retry = retryControl(entries, i);
    if (retry) at(i).retry = retry;
  });
  for (const [i, notes] of noteControls(entries, !state.busy, !state.hasAfter)) Object.assign(at(i), notes);
  for (const [i, cost] of replyCosts(entries)) at(i).cost = cost;
  if (state.busy) return controls;
  const dimFrom = dimmedFrom(entries);
  const pending = pendingUndos(entries);
  if (!state.hasAfter) {
    const undo = undoControl(entries, dimFrom, pending, state.checkpoints);
    if (undo) at(undo.index).undo = undo.control;
    const redo = redoIndex(entries, pending);
    if (redo >= 0) at(redo).redo = true;
  }

  if (state.planSince) {
    const cleared = entries.map((e) => e.kind).lastIndexOf('cleared');
    let reply = -1;
    for (let i = entries.length - 1; i > cleared && reply < 0; i--) if (isReply(entries[i]!)) reply = i;
    if (reply >= 0 && entries[reply]!.ts >= state.planSince) at(reply).implementPlan = true;
  }

  const starts = entries.map((e, i) => (isTurnStart(e) ? i : -1)).filter((i) => i >= 0);
  const withCheckpoint = new Set(state.checkpoints.map((c) => turnOfCheckpoint(entries, c)).filter((i) => i >= 0));
  starts.forEach((start, k) => {
    const dimmed = entries[start]!.ts >= dimFrom;
    if (!dimmed && withCheckpoint.has(start)) at(start).forkBefore = true;
    const next = starts[k + 1];
    const lastTurn = next === undefined;
    if (lastTurn ? state.hasAfter : !withCheckpoint.has(next)) return;
    let reply = -1;
    for (let i = start + 1; i < (next ?? entries.length); i++)
      if (isReply(entries[i]!) && entries[i]!.ts < dimFrom) reply = i;
    if (reply >= 0) at(reply).forkAfter = true;
  });
  return controls;
}

const kForgetting: ReadonlySet<string> = new Set(['claude', 'codex', 'opencode']);

/** The question asked before undoing a turn. */
export function undoQuestion(files: number, harness: string, agent: string): string {
  const what = files > 0 ? 'Its files go back' : 'It changed no files';
  return kForgetting.has(harness)
    ? `Undo this turn? ${what} and ${agent} forgets it.`
    : `Undo this turn? ${what}; ${agent} will still remember it.`;
}

/** The question asked before forking. */
export function forkQuestion(mode: 'before' | 'after'): string {
  return mode === 'before'
    ? 'Start a new chat from before this message? A new workspace gets the files as they were then; this chat stays as it is.'
    : 'Start a new chat from after this reply? A new workspace gets the files as they were right after it; this chat stays as it is.';
}
