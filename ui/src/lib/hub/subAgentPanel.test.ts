import { describe, expect, it } from 'vitest';
import {
  chosenMeta,
  groupLabel,
  groupMeta,
  groupOpen,
  groupSubAgents,
  messageForSubAgent,
  panelCount,
  panelEntries,
  panelFooter,
  resultHeading,
  rowMeta,
  stepDot,
  stopSubAgentMessage,
  subAgentTurn,
  type SubTurn,
} from './subAgentPanel';
import { subAgents, type SubAgent } from './subAgents';
import type { Checkpoint } from './ChatSideLists.svelte';
import type { Entry } from './transcript';

const t0 = new Date(2026, 0, 5, 9, 0, 0).getTime();
const min = 60_000;

function agentTool(id: string, at: number, extra: Partial<Entry> = {}): Entry {
  return { kind: 'tool', tool_kind: 'agent', id, text: `Job ${id}`, status: 'in_progress', ts: at, ...extra };
}

describe('the sub-agent panel', () => {
  it("reads a sub-agent's parent, task and replies, live rows included", () => {
    const rows: Entry[] = [
      agentTool('a', t0, { sub: { type: 'Explore', task: ' Look for the bug\nin src ', start: t0 } }),
      agentTool('b', t0 + 1000, { parent: 'a' }),
      { kind: 'agent', parent: 'a', text: 'Found two places.', ts: t0 + 2000 },
      { kind: 'agent', text: 'The main reply', ts: t0 + 3000 },
    ];
    const live = [
      { kind: 'text', parent: 'a', text: 'Checking the second.', at: t0 + 4000, seq: 1 },
      { kind: 'working', seq: 2 },
    ];
    const subs = subAgents(panelEntries(rows, live));
    expect(subs.get('a')).toMatchObject({
      parent: null,
      type: 'Explore',
      task: 'Look for the bug\nin src',
      replies: ['Found two places.', 'Checking the second.'],
    });
    expect(subs.get('b')).toMatchObject({ parent: 'a', type: 'Agent', task: '', replies: [] });
  });

  it('finds the turn a sub-agent started in', () => {
    const checkpoints = [
      { n: 2, prompt: 'Second', ts: t0 + 10 * min },
      { n: 1, prompt: 'First', ts: t0 },
    ];
    const entries: Entry[] = [
      { kind: 'user', text: 'First', ts: t0 + 500 },
      { kind: 'user', text: 'Second', ts: t0 + 10 * min + 200 },
      { kind: 'user', text: 'Spoken aside', said: true, ts: t0 + 12 * min },
      { kind: 'user', text: 'Third, typed', ts: t0 + 20 * min },
    ];
    const rows: [number, Checkpoint[], SubTurn | null][] = [
      [t0 + min, checkpoints, { n: 1, prompt: 'First' }],
      // A request within a second of its checkpoint is that checkpoint's own.
      [t0 + 11 * min, checkpoints, { n: 2, prompt: 'Second' }],
      // A spoken line begins no turn.
      [t0 + 13 * min, checkpoints, { n: 2, prompt: 'Second' }],
      // A typed request with no checkpoint of its own (one that failed to save) begins the next turn.
      [t0 + 21 * min, checkpoints, { n: 3, prompt: 'Third, typed', asked: t0 + 20 * min }],
      [t0 - min, checkpoints, null],
      // Without checkpoints each request counts as turn 1, kept apart by its time.
      [t0 + min, [], { n: 1, prompt: 'First', asked: t0 + 500 }],
    ];
    for (const [start, list, turn] of rows) expect([start, subAgentTurn(start, entries, list)]).toEqual([start, turn]);
  });

  it('lists nested sub-agents under their parent, running ones first, newest turn first', () => {
    const subs = [
      ...subAgents([
        agentTool('done', t0, { status: 'completed', sub: { end: t0 + min } }),
        agentTool('late', t0 + 2 * min),
        agentTool('child', t0 + 3 * min, { parent: 'done' }),
        agentTool('grandchild', t0 + 4 * min, { parent: 'child' }),
        agentTool('older', t0 - 30 * min, { status: 'completed' }),
        agentTool('x', t0 + 5 * min, { parent: 'y' }),
        agentTool('y', t0 + 6 * min, { parent: 'x' }),
      ]).values(),
    ];
    const turnOf = (sub: SubAgent): SubTurn | null => (sub.start >= t0 ? { n: 4, prompt: 'Fix it\nplease' } : null);
    const groups = groupSubAgents(subs, turnOf);
    expect(groups.map((g) => [g.key, g.start, g.rows.map((r) => `${r.sub.id}:${r.depth}`)])).toEqual([
      ['t4', t0, ['late:0', 'done:0', 'child:1', 'grandchild:2', 'x:0', 'y:1']],
      ['', t0 - 30 * min, ['older:0']],
    ]);
    expect(groups.map(groupLabel)).toEqual(['Turn 4 · Fix it', 'Earlier']);
    expect(groupMeta(groups[0]!)).toBe('09:00 · 6 agents');
    expect(groupMeta(groups[1]!)).toBe('08:30 · 1 agent');

    // The first group and the chosen one's group open of themselves; the user's choice wins.
    expect(groups.map((g, i) => groupOpen(g, i, null, {}))).toEqual([true, false]);
    expect(groups.map((g, i) => groupOpen(g, i, 'older', {}))).toEqual([true, true]);
    expect(groups.map((g, i) => groupOpen(g, i, 'older', { t4: false, '': false }))).toEqual([false, false]);
  });

  it("words the header's count, the rows, the chosen one and its footer", () => {
    const [running, ended] = [
      ...subAgents([
        agentTool('r', t0, { sub: { type: 'Explore' } }),
        { kind: 'tool', tool_kind: 'read', id: 's1', parent: 'r', status: 'completed', ts: t0 + 1000 },
        { kind: 'tool', tool_kind: 'execute', id: 's2', parent: 'r', status: 'failed', ts: t0 + 2000 },
        { kind: 'tool', tool_kind: 'edit', id: 's3', parent: 'r', ts: t0 + 3000 },
        agentTool('e', t0, { status: 'completed', output: 'All fine', sub: { type: 'Plan', end: t0 + 90_000 } }),
      ]).values(),
    ] as [SubAgent, SubAgent];
    expect(panelCount([running, ended])).toEqual({ text: '1 of 2 running', running: true });
    expect(panelCount([ended])).toEqual({ text: '1 agent · all done', running: false });
    expect(rowMeta(running, t0 + 65_000)).toBe('Explore · 1m 05s · 3 steps');
    expect(rowMeta(ended, t0 + 999_000)).toBe('Plan · 09:00 → 09:01 · 0 steps');
    expect(chosenMeta(running, t0 + 65_000)).toBe('Explore · 3 steps · started 09:00');
    expect(chosenMeta(ended, t0 + 999_000)).toBe('Plan · 0 steps · 1m 30s · 09:00 → 09:01');
    expect(running.steps.map((s) => stepDot(s, true))).toEqual(['done', 'fail', 'run']);
    expect(running.steps.map((s) => stepDot(s, false))).toEqual(['done', 'fail', 'done']);
    expect([resultHeading(ended), resultHeading({ ...ended, end: null })]).toEqual(['Result · 09:01', 'Result']);

    expect(panelFooter(ended, 'Claude Code', 'claude')).toEqual({
      box: false,
      text: 'This subagent has finished — its result went back to Claude Code.',
    });
    expect(panelFooter(running, 'Codex', 'codex')).toEqual({
      box: false,
      text: "Codex doesn't let you message its subagents — write in the main chat.",
    });
    expect(panelFooter(running, 'Claude Code', 'claude')).toEqual({
      box: true,
      text: 'Goes to Claude Code, which passes it on.',
    });
    expect(messageForSubAgent(running, 'Skip the tests')).toBe(
      'For the Explore subagent working on “Job r”: Skip the tests',
    );
    expect(stopSubAgentMessage(running)).toBe(
      'Stop the Explore subagent working on “Job r” now (your task-stop tool) and keep the others going.',
    );
  });
});
