// How the sub-agent panel reads: the chat's sub-agents grouped by the turn that started them, each
// followed by the ones it started in turn; the header's count; a row's and the chosen one's lines;
// its footer; and the messages that reach a sub-agent through the main chat.

import { clockTime } from './entries';
import { subAgentCard, type SubAgent } from './subAgents';
import type { Checkpoint } from './ChatSideLists.svelte';
import type { LiveEvent } from './liveRows';
import type { Entry } from './transcript';

/** A turn of the chat: its number and the request that began it. */
export interface SubTurn {
  n: number;
  prompt: string;
  /**
   * When the typed request that began it came after the last checkpoint: without checkpoints (a
   * folder outside git) several requests get the same number, and their groups stay apart by it.
   */
  asked?: number;
}

export interface SubAgentRow {
  sub: SubAgent;
  /** How many sub-agents up its top-level one is. */
  depth: number;
}

export interface SubAgentGroup {
  /** `t<n>` (and the request's time when a request began it), or "" for no known turn. */
  key: string;
  turn: SubTurn | null;
  /** The earliest start of its sub-agents. */
  start: number;
  rows: SubAgentRow[];
}

/** The agents that pass a message on to a sub-agent, and stop one on request. */
const kRelaying: ReadonlySet<string> = new Set(['claude']);

export function relaysToSubAgents(harness: string | null | undefined): boolean {
  return kRelaying.has(harness ?? '');
}

/** The transcript's entries with a running turn's live rows after them, as the panel reads them. */
export function panelEntries(rows: readonly Entry[], live: readonly LiveEvent[]): Entry[] {
  const shown = live
    .filter((row) => row.kind !== 'working' && row.kind !== 'retry')
    .map((row) => ({ ...row, kind: row.kind === 'text' ? 'agent' : row.kind, ts: row.at ?? Date.now() }) as Entry);
  return [...rows, ...shown];
}

/**
 * The turn a sub-agent started in: the checkpoint in force at `start` (the last one taken at or
 * before it), unless a typed request came later (by more than a second) and began the next turn.
 */
export function subAgentTurn(
  start: number,
  entries: readonly Entry[],
  checkpoints: readonly Checkpoint[],
): SubTurn | null {
  let taken: Checkpoint | null = null;
  for (const checkpoint of checkpoints)
    if (checkpoint.ts <= start && (!taken || checkpoint.ts > taken.ts)) taken = checkpoint;
  const since = taken ? taken.ts + 1000 : -Infinity;
  let asked: Entry | null = null;
  for (const entry of entries)
    if (
      entry.kind === 'user' &&
      !entry.said &&
      entry.ts > since &&
      entry.ts <= start &&
      (!asked || entry.ts >= asked.ts)
    )
      asked = entry;
  if (asked) return { n: (taken?.n ?? 0) + 1, prompt: String(asked.text ?? '').trim(), asked: asked.ts };
  return taken ? { n: taken.n, prompt: (taken.prompt ?? '').trim() } : null;
}

/**
 * The panel's groups, newest first: the top-level sub-agents (running ones first) by turn, each
 * followed by the sub-agents it started, depth by depth.
 */
export function groupSubAgents(subs: readonly SubAgent[], turnOf: (sub: SubAgent) => SubTurn | null): SubAgentGroup[] {
  const byStart = [...subs].sort((a, b) => a.start - b.start);
  const ids = new Set(byStart.map((s) => s.id));
  const children = new Map<string, SubAgent[]>();
  for (const sub of byStart)
    if (sub.parent && ids.has(sub.parent)) children.set(sub.parent, [...(children.get(sub.parent) ?? []), sub]);
  const tops = byStart.filter((s) => !s.parent || !ids.has(s.parent));
  const placed = new Set<string>();
  const groups = new Map<string, SubAgentGroup>();
  const place = (top: SubAgent) => {
    const turn = turnOf(top);
    const key = turn ? `t${turn.n}${turn.asked !== undefined ? `@${turn.asked}` : ''}` : '';
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { key, turn, start: top.start, rows: [] }));
    const walk = (sub: SubAgent, depth: number) => {
      if (placed.has(sub.id)) return;
      placed.add(sub.id);
      group.rows.push({ sub, depth });
      group.start = Math.min(group.start, sub.start);
      for (const child of children.get(sub.id) ?? []) walk(child, depth + 1);
    };
    walk(top, 0);
  };
  for (const top of [...tops.filter((s) => s.running), ...tops.filter((s) => !s.running)]) place(top);
  // Sub-agents that name each other as parents reach no top level: they count as top-level ones.
  for (const sub of byStart) if (!placed.has(sub.id)) place(sub);
  return [...groups.values()].sort((a, b) => b.start - a.start);
}

/** A group is open when the user opened it, else when it is the first or holds the chosen sub-agent. */
export function groupOpen(
  group: SubAgentGroup,
  index: number,
  selected: string | null,
  opened: Readonly<Record<string, boolean>>,
): boolean {
  const chosen = opened[group.key];
  if (chosen !== undefined) return chosen;
  return index === 0 || group.rows.some((row) => row.sub.id === selected);
}

function many(n: number, one: string): string {
  return `${n} ${one}${n === 1 ? '' : 's'}`;
}

/** The header's count: "<k> of <n> running", or "<n> agent(s) · all done". */
export function panelCount(subs: readonly SubAgent[]): { text: string; running: boolean } {
  const running = subs.filter((s) => s.running).length;
  if (running) return { text: `${running} of ${subs.length} running`, running: true };
  return { text: `${many(subs.length, 'agent')} · all done`, running: false };
}

/** A group's button: "Turn <n> · <prompt>", or "Earlier" without a prompt. */
export function groupLabel(group: SubAgentGroup): string {
  const prompt = group.turn?.prompt.split('\n')[0]!.trim();
  return group.turn && prompt ? `Turn ${group.turn.n} · ${prompt}` : 'Earlier';
}

/** "<HH:MM> · <n> agent(s)" */
export function groupMeta(group: SubAgentGroup): string {
  return `${clockTime(group.start)} · ${many(group.rows.length, 'agent')}`;
}

/** A row's second line: "<type> · <elapsed> · <n> step(s)". */
export function rowMeta(sub: SubAgent, now: number): string {
  return `${sub.type} · ${subAgentCard(sub, now).elapsed} · ${many(sub.steps.length, 'step')}`;
}

/** The chosen sub-agent's line: the card's, and once it ended "· <start> → <end>". */
export function chosenMeta(sub: SubAgent, now: number): string {
  const meta = subAgentCard(sub, now).meta;
  return sub.running ? meta : `${meta} · ${clockTime(sub.start)} → ${clockTime(sub.end ?? sub.start)}`;
}

/** A step's dot: done, failed, or still running (a step of an ended sub-agent has ended). */
export function stepDot(step: Entry, subRunning: boolean): 'done' | 'fail' | 'run' {
  const status = String(step.status ?? '');
  if (status === 'failed' || status === 'error') return 'fail';
  if (status === 'completed' || status === 'complete' || !subRunning) return 'done';
  return 'run';
}

/** The heading of its result: "Result", with the time it ended when known. */
export function resultHeading(sub: SubAgent): string {
  return sub.end !== null ? `Result · ${clockTime(sub.end)}` : 'Result';
}

/** What the footer offers: a note once it finished or when the agent can't relay, else the box. */
export function panelFooter(
  sub: SubAgent,
  agent: string,
  harness: string | null | undefined,
): { box: boolean; text: string } {
  if (!sub.running) return { box: false, text: `This subagent has finished — its result went back to ${agent}.` };
  if (!relaysToSubAgents(harness))
    return { box: false, text: `${agent} doesn't let you message its subagents — write in the main chat.` };
  return { box: true, text: `Goes to ${agent}, which passes it on.` };
}

/** The main chat's message that passes `text` on to the sub-agent. */
export function messageForSubAgent(sub: SubAgent, text: string): string {
  return `For the ${sub.type} subagent working on “${sub.desc}”: ${text}`;
}

/** The main chat's message that asks the agent to stop only this sub-agent. */
export function stopSubAgentMessage(sub: SubAgent): string {
  return `Stop the ${sub.type} subagent working on “${sub.desc}” now (your task-stop tool) and keep the others going.`;
}
