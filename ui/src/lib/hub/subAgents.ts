// Sub-agents in a transcript: each agent tool call, with the later entries carrying its id, its
// own steps (the tool entries whose parent is its id) and its replies, worded for its card.
import { clockTime, stepDuration, toolLabel } from './entries';
import type { Entry } from './transcript';

export interface SubAgent {
  id: string;
  /** The entry the card is drawn on: the first with this id. */
  first: Entry;
  /** The sub-agent that started this one, when one did. */
  parent: string | null;
  type: string;
  desc: string;
  /** What it was asked to do. */
  task: string;
  start: number;
  end: number | null;
  running: boolean;
  steps: Entry[];
  /** What it said along the way. */
  replies: string[];
  result: string;
}

const kEnded: ReadonlySet<string> = new Set(['completed', 'complete', 'failed', 'error', 'cancelled', 'stopped']);

export function isAgentTool(entry: Entry): boolean {
  return entry.kind === 'tool' && String(entry.tool_kind ?? '').toLowerCase() === 'agent';
}

type SubInfo = { type?: string; task?: string; start?: number; end?: number };

/** The sub-agents of the window's entries, by tool id. */
export function subAgents(entries: readonly Entry[]): Map<string, SubAgent> {
  const subs = new Map<string, SubAgent>();
  for (const entry of entries) {
    if (!isAgentTool(entry) || typeof entry.id !== 'string') continue;
    const sub = (entry.sub ?? {}) as SubInfo;
    const known = subs.get(entry.id);
    const text = String(entry.text ?? entry.title ?? '').trim();
    const merged: SubAgent = known ?? {
      id: entry.id,
      first: entry,
      parent: typeof entry.parent === 'string' ? entry.parent : null,
      type: 'Agent',
      desc: '',
      task: '',
      start: entry.ts,
      end: null,
      running: true,
      steps: [],
      replies: [],
      result: '',
    };
    if (sub.type) merged.type = sub.type;
    if (typeof sub.task === 'string' && sub.task.trim()) merged.task = sub.task.trim();
    if (text) merged.desc = text;
    if (typeof sub.start === 'number' && !known) merged.start = sub.start;
    if (typeof sub.end === 'number') merged.end = sub.end;
    if (typeof entry.output === 'string' && entry.output.trim()) merged.result = entry.output.trim();
    merged.running = !kEnded.has(String(entry.status ?? '')) && merged.end === null;
    subs.set(entry.id, merged);
  }
  for (const entry of entries) {
    const sub = typeof entry.parent === 'string' ? subs.get(entry.parent) : undefined;
    if (sub && (entry.kind === 'agent' || entry.kind === 'text') && String(entry.text ?? '').trim())
      sub.replies.push(String(entry.text).trim());
    if (!sub || entry.kind !== 'tool') continue;
    const at = sub.steps.findIndex((s) => entry.id !== undefined && s.id === entry.id);
    if (at >= 0) sub.steps[at] = { ...sub.steps[at]!, ...entry };
    else sub.steps.push(entry);
  }
  return subs;
}

/** The card's lines and title at time `now`. */
export function subAgentCard(
  sub: SubAgent,
  now: number,
): { elapsed: string; meta: string; line: string; title: string } {
  const steps = `${sub.steps.length} ${sub.steps.length === 1 ? 'step' : 'steps'}`;
  const ran = Math.max(0, ((sub.end ?? now) - sub.start) / 1000);
  const running = Math.floor(ran);
  const elapsed = sub.running
    ? running < 60
      ? `${running}s`
      : `${Math.floor(running / 60)}m ${String(running % 60).padStart(2, '0')}s`
    : `${clockTime(sub.start)} → ${clockTime(sub.end ?? sub.start)}`;
  const meta = sub.running
    ? `${sub.type} · ${steps} · started ${clockTime(sub.start)}`
    : `${sub.type} · ${steps} · ${stepDuration(ran)}`;
  let line = 'Starting…';
  const collapsed = sub.result.replace(/\s+/g, ' ');
  if (collapsed) line = `"${collapsed.slice(0, 110)}${collapsed.length > 110 ? '…' : ''}"`;
  else if (sub.steps.length) {
    const last = sub.steps.at(-1)!;
    line = `${toolLabel(last.tool_kind)} ${String(last.text ?? last.title ?? '').split('\n')[0]}`.trim();
  }
  return { elapsed, meta, line, title: `Open this subagent — ${subAgentSpan(sub, now)}` };
}

/** When it started, and when it ended or how long it has run: "Started <time> · ended <time>". */
export function subAgentSpan(sub: SubAgent, now: number): string {
  if (!sub.running) return `Started ${clockTime(sub.start)} · ended ${clockTime(sub.end ?? sub.start)}`;
  return `Started ${clockTime(sub.start)} · running ${stepDuration(Math.max(0, (now - sub.start) / 1000))}`;
}

/** The rows a run of sub-agents is looked for in: entries (by row) and the other rows. */
type RunRow = { type: 'entry'; entry: Entry } | { type: string };

const kRunMeta: ReadonlySet<string> = new Set(['setup', 'agent_pick', 'handoff', 'session', 'usage', 'checkpoint']);

/**
 * Runs of two or more sub-agents started one after the other (meta rows between them don't break
 * a run): the run's sub-agents, by the entry of its first card.
 */
export function subAgentRuns(rows: readonly RunRow[], subs: ReadonlyMap<string, SubAgent>): Map<Entry, SubAgent[]> {
  const runs = new Map<Entry, SubAgent[]>();
  let run: SubAgent[] = [];
  const flush = (): void => {
    if (run.length >= 2) runs.set(run[0]!.first, run);
    run = [];
  };
  for (const row of rows) {
    const entry = row.type === 'entry' ? (row as { entry: Entry }).entry : null;
    if (entry && isAgentTool(entry) && typeof entry.id === 'string' && subs.has(entry.id)) {
      const sub = subs.get(entry.id)!;
      if (!run.includes(sub)) run.push(sub);
    } else if (!entry || !kRunMeta.has(entry.kind)) flush();
  }
  flush();
  return runs;
}

/** The group row of a run: "<n> agents · <k> running" or "… · all done", and when it started. */
export function subAgentRunLine(run: readonly SubAgent[]): string {
  const running = run.filter((s) => s.running).length;
  const started = Math.min(...run.map((s) => s.start));
  return `${run.length} agents · ${running ? `${running} running` : 'all done'} · started ${clockTime(started)}`;
}
