// Which of the chat's notes still offers its buttons: the usage-limit wait ("Continue now",
// "Don't continue"), the turn a quit cut off ("Continue"), the merged pull request ("Continue
// here", "New chat", "Archive"), the workspace archived by itself ("Restore") and the branch the
// agent left ("Use the agent's branch as <to>"). Each only on the chat's latest note of its kind,
// and most only while the chat is idle and shows its newest entries. Also the times those notes
// tell.

import { clockTime } from './entries';
import type { Entry } from './transcript';

export interface NoteControls {
  /** The latest limit wait's time to continue. */
  resumeAt?: number;
  /** "Continue now" and "Don't continue". */
  resume?: boolean;
  /** The request an interrupted turn offers again. */
  continueText?: string;
  /** "Continue here", "New chat" and "Archive". */
  merged?: boolean;
  /** "Restore": the workspace to restore. */
  restore?: string;
  /** "Use the agent's branch as <to>". */
  adopt?: string;
}

/**
 * The newest entry of kind `kind` with no newer entry of the kinds in `newer` (which include
 * `kind`); -1 when a newer one of those came after it, or there is none.
 */
function latestOf(entries: readonly Entry[], kind: string, newer: ReadonlySet<string>): number {
  for (let i = entries.length - 1; i >= 0; i--) {
    const k = entries[i]!.kind;
    if (k === kind) return i;
    if (newer.has(k)) return -1;
  }
  return -1;
}

const kLimitNewer = new Set(['user', 'agent', 'resumed', 'note', 'limit_wait', 'interrupted', 'error']);
const kInterruptedNewer = new Set(['user', 'agent', 'interrupted']);
const kMergedNewer = new Set(['user', 'agent', 'branch', 'merged', 'autoarchived']);
const kArchivedNewer = new Set(['user', 'agent', 'note', 'autoarchived', 'merged']);
const kBranchNewer = new Set(['branch']);

/**
 * The notes' controls, by index into `entries`; `idle`: no send in flight and no turn running,
 * `newest`: the window holds the chat's newest entries.
 */
export function noteControls(entries: readonly Entry[], idle: boolean, newest: boolean): Map<number, NoteControls> {
  const out = new Map<number, NoteControls>();
  const at = (i: number): NoteControls => {
    let c = out.get(i);
    if (!c) out.set(i, (c = {}));
    return c;
  };
  const live = idle && newest;

  const limit = latestOf(entries, 'limit_wait', kLimitNewer);
  if (limit >= 0 && typeof entries[limit]!.at === 'number') {
    at(limit).resumeAt = entries[limit]!.at as number;
    if (live) at(limit).resume = true;
  }
  const cut = latestOf(entries, 'interrupted', kInterruptedNewer);
  const again = cut >= 0 ? entries[cut]!.continue : undefined;
  if (live && typeof again === 'string' && again) at(cut).continueText = again;

  const merged = latestOf(entries, 'merged', kMergedNewer);
  if (live && merged >= 0) at(merged).merged = true;

  const archived = latestOf(entries, 'autoarchived', kArchivedNewer);
  const ws = archived >= 0 ? entries[archived]! : null;
  if (ws && !ws.kept && typeof ws.ws === 'string' && ws.ws) at(archived).restore = ws.ws;

  const branch = latestOf(entries, 'branch', kBranchNewer);
  const off = branch >= 0 ? entries[branch]! : null;
  if (live && off?.state === 'off') at(branch).adopt = typeof off.to === 'string' ? off.to : '';
  return out;
}

const kWeekdays = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const kMonths = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];

function dayStart(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** When a limit wait continues the chat: the time today, "tomorrow <time>", else "<weekday> <time>". */
export function resumeTime(at: number, now: number): string {
  const today = dayStart(now);
  const day = dayStart(at);
  if (day === today) return clockTime(at);
  // The next calendar day, whatever a change of clocks made of its length.
  const tomorrow = dayStart(today + 36 * 3600_000);
  if (day === tomorrow) return `tomorrow ${clockTime(at)}`;
  return `${kWeekdays[new Date(at).getDay()]} ${clockTime(at)}`;
}

/** The line a loop's note adds about its end: " It ends <weekday, day month>, <time> at the latest — after 7 days." */
export function loopEndLine(ends: number): string {
  const d = new Date(ends);
  return ` It ends ${kWeekdays[d.getDay()]}, ${d.getDate()} ${kMonths[d.getMonth()]}, ${clockTime(ends)} at the latest — after 7 days.`;
}
