// The tasks board's records as `tasks_float` gives them, and how a row reads: its step line and
// icon, its task list with the earlier steps folded, the time at its side, the voice target and
// the live tool line that session events leave for a chat.

import { activityLabel } from '../hub/entries';
import { agentName } from '../display/agents';
import { cardLine, cardTaskStatus, cardTime, foldTasks, kStateLabels, type CardState } from '../display/board';
import type { VoiceStatus } from '../bridge';

export type RowState = CardState | 'idle';

export interface BoardTaskItem {
  title: string;
  status: string;
  note?: string | null;
  done_at?: number | null;
}

export interface BoardRow {
  sid: string;
  folder: string;
  workspace: string;
  title: string;
  harness: string;
  state: RowState;
  done: number;
  total: number;
  last: number;
  ended_at: number | null;
  tasks: BoardTaskItem[];
  /** Recent rows only: the project's name. */
  project?: string;
}

export interface BoardGroup {
  project: string;
  folder: string;
  rows: BoardRow[];
}

export interface TasksFloat {
  board: BoardGroup[];
  recent: BoardRow[];
}

/** The key the recent group folds under (never a folder). */
export const kRecentGroup = '·recent';

export const kRowStateLabels: Record<RowState, string> = { ...kStateLabels, idle: 'Idle' };

function steps(n: number): string {
  return `${n} step${n === 1 ? '' : 's'}`;
}

/** The row's step line; `tool` is the chat's latest tool step. */
export function stepLine(row: BoardRow, now: number, tool?: string | null): string {
  if (row.state === 'idle') return row.tasks.length ? `All ${steps(row.tasks.length)} done` : '';
  return cardLine({ ...row, state: row.state }, now, tool);
}

/** The step line's icon: the task status it shows, spinning while the chat works. */
export function stepIcon(row: BoardRow): { status: 'ongoing' | 'done' | 'pending'; spin: boolean } {
  if (row.state === 'idle') return { status: 'pending', spin: false };
  return { status: cardTaskStatus(row.state), spin: row.state === 'working' };
}

/** The text at the row's side: "leaves in <m> min" for a finished row, else the age of `last`. */
export function sideTime(row: BoardRow, now: number): string {
  if (row.state === 'idle') return cardTime({ state: 'stopped', tasks: [], last: row.last }, now);
  return cardTime({ ...row, state: row.state }, now);
}

export interface ListedTask {
  title: string;
  note: string;
  icon: 'ongoing' | 'done' | 'pending';
  spin: boolean;
  notDone: boolean;
}

/**
 * A row's expanded task list: done steps from 30 minutes ago or more fold into `earlier`; an
 * ongoing step shows as pending unless the chat works; open steps of a stopped chat are marked.
 */
export function taskListing(row: BoardRow, now: number): { earlier: string; tasks: ListedTask[] } {
  const { shown, earlier } = foldTasks(row.tasks, now);
  const tasks = shown.map((task): ListedTask => {
    const status = task.status === 'done' ? 'done' : task.status === 'ongoing' ? 'ongoing' : 'pending';
    const icon = status === 'ongoing' && row.state !== 'working' ? 'pending' : status;
    return {
      title: task.title,
      note: task.note ?? '',
      icon,
      spin: icon === 'ongoing',
      notDone: row.state === 'stopped' && status !== 'done',
    };
  });
  return { earlier: earlier ? `${earlier} earlier step${earlier === 1 ? '' : 's'} done` : '', tasks };
}

/** The chat the voice goes to: the held one, else none while the voice is off, down or muted. */
export function voiceTarget(held: string | null, voice: VoiceStatus | null, muted: boolean): string | null {
  if (held) return held;
  if (!voice || !voice.live || voice.down || muted) return null;
  return voice.router ? voice.talk : voice.focused;
}

/** How the target row looks while the voice hears or speaks. */
export function targetLook(isTarget: boolean, phase: string | null, routes: boolean): 'hears' | 'speaks' | null {
  if (!isTarget) return null;
  if (phase === 'listening') return 'hears';
  if (phase === 'speaking' && !routes) return 'speaks';
  return null;
}

export function rowHint(isTarget: boolean): string {
  return isTarget
    ? 'Your voice goes here — click to stop · hold to talk while held'
    : 'Click to talk to this chat · hold to talk while held · double-click to open it in the Hub';
}

/** The logo's title: "<agent name> — <state label>". */
export function logoTitle(row: BoardRow): string {
  return `${agentName(row.harness)} — ${kRowStateLabels[row.state]}`;
}

/** The meta line after the chain tag: the workspace, or "<project> · <workspace>" when recent. */
export function metaLine(row: BoardRow, recent: boolean): string {
  return recent ? `${row.project ?? ''} · ${row.workspace}` : row.workspace;
}

export function progressPercent(row: BoardRow): number {
  return row.total ? Math.round((row.done / row.total) * 100) : 0;
}

interface SessionEventPayload {
  sid?: unknown;
  event?: { kind?: unknown; tool_kind?: unknown; text?: unknown; title?: unknown } | null;
}

/**
 * What a `lumo://session-event` does to a chat's live tool line: a tool step sets it, a turn's end
 * drops it (and asks for a reload); anything else leaves it.
 */
export function toolLineChange(payload: unknown): { sid: string; line: string | null; turnDone: boolean } | null {
  const p = payload as SessionEventPayload | null;
  if (!p || typeof p.sid !== 'string' || !p.event) return null;
  if (p.event.kind === 'turn_done') return { sid: p.sid, line: null, turnDone: true };
  if (p.event.kind !== 'tool') return null;
  const kind = typeof p.event.tool_kind === 'string' ? p.event.tool_kind.toLowerCase() : '';
  const text = typeof p.event.text === 'string' && p.event.text ? p.event.text : String(p.event.title ?? '');
  return { sid: p.sid, line: `${activityLabel(kind)} ${text.trim()}`.trim(), turnDone: false };
}

/** A `tasks_float` reply read defensively: anything not a list counts as empty. */
export function readTasksFloat(reply: unknown): TasksFloat {
  const r = reply as Partial<TasksFloat> | null;
  return {
    board: Array.isArray(r?.board) ? r.board : [],
    recent: Array.isArray(r?.recent) ? r.recent : [],
  };
}
