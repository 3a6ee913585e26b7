// The progress panel's records as `progress_rows` gives them, and how a row reads: its dot, what
// it does, the count or age at its side, the project's summary, the idle toggle, and the height
// the panel fits itself to.

import { agentShortName } from '../display/agents';

export interface ProgressTask {
  title: string;
  status: string;
}

export interface ProgressRow {
  sid: string;
  workspace: string;
  title: string;
  harness: string;
  status: string;
  needs: boolean;
  current: string;
  done: number;
  total: number;
  updated: number;
  about: string;
  tasks: ProgressTask[];
}

export interface ProgressGroup {
  project: string;
  folder: string;
  rows: ProgressRow[];
  idle: ProgressRow[];
}

export type Dot = 'needs' | 'run' | 'err' | 'idle';

export function rowDot(row: ProgressRow): Dot {
  if (row.needs) return 'needs';
  if (row.status === 'running') return 'run';
  if (row.status === 'error') return 'err';
  return 'idle';
}

/** What the row says it does; `tool` is the chat's latest tool line. */
export function rowDoing(row: ProgressRow, tool?: string | null): string {
  if (row.needs) return 'Waiting for you';
  if (row.status === 'running' && tool) return tool;
  return row.current || row.title;
}

/**
 * "now", "<m>m ago" or "<h>h ago" for the time since `then`, in rounded minutes; anything under a
 * whole minute reads "now" (so half a minute does not round up to "1m ago").
 */
export function panelAge(then: number, now: number): string {
  const exact = (now - then) / 60_000;
  const minutes = Math.max(0, Math.round(exact));
  if (exact < 1) return 'now';
  if (minutes < 60) return `${minutes}m ago`;
  return `${Math.floor(minutes / 60)}h ago`;
}

/** The text at the row's side: "<done>/<total>" with a total, the age for an idle row. */
export function rowSide(row: ProgressRow, idle: boolean, now: number): string {
  if (row.total) return `${row.done}/${row.total}`;
  return idle ? panelAge(row.updated, now) : '';
}

/**
 * "<n> waiting · <n> running": a chat that waits for the user is counted once, as waiting, though
 * its turn still runs (a permission or a question it asks), as its row shows it.
 */
export function groupSummary(group: ProgressGroup): string {
  const waiting = group.rows.filter((r) => r.needs).length;
  const running = group.rows.filter((r) => !r.needs && r.status === 'running').length;
  const parts: string[] = [];
  if (waiting) parts.push(`${waiting} waiting`);
  if (running) parts.push(`${running} running`);
  return parts.join(' · ');
}

export function idleToggle(count: number, shown: boolean): string {
  return `${shown ? 'Hide' : 'Show'} ${count} idle`;
}

/** The expanded row's line: title, agent and age. */
export function expandedLine(row: ProgressRow, now: number): string {
  return `${row.title} · ${agentShortName(row.harness)} · ${panelAge(row.updated, now)}`;
}

export const kMinWidth = 240;
export const kMinHeight = 90;

/**
 * The size the panel fits itself to: its height grown by the part of the list that does not
 * show, at most 60 % of the screen.
 */
export function fittedSize(m: {
  innerWidth: number;
  innerHeight: number;
  content: number;
  visible: number;
  screenHeight: number;
}): { w: number; h: number } {
  const wanted = Math.min(m.innerHeight + (m.content - m.visible), m.screenHeight * 0.6);
  return { w: Math.max(kMinWidth, m.innerWidth), h: Math.max(kMinHeight, Math.round(wanted)) };
}

/** A saved `progress_size` with a width means the user sized the panel. */
export function savedAsUserSized(saved: unknown): boolean {
  const s = saved as { w?: unknown } | null;
  return !!s && typeof s === 'object' && typeof s.w === 'number';
}
