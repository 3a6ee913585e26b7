import { describe, expect, it } from 'vitest';
import { subAgentCard, subAgentRunLine, subAgentRuns, subAgents } from './subAgents';
import type { Entry } from './transcript';

const t0 = new Date(2026, 0, 5, 9, 0, 0).getTime();

describe('sub-agents', () => {
  const entries: Entry[] = [
    {
      kind: 'tool',
      tool_kind: 'Agent',
      id: 'a1',
      text: ' Find the bug ',
      status: 'in_progress',
      sub: { type: 'Explore' },
      ts: t0,
    },
    {
      kind: 'tool',
      tool_kind: 'read',
      id: 's1',
      parent: 'a1',
      text: 'src/app.ts',
      status: 'in_progress',
      ts: t0 + 1000,
    },
    { kind: 'tool', tool_kind: 'read', id: 's1', parent: 'a1', status: 'completed', ts: t0 + 2000 },
    { kind: 'tool', tool_kind: 'execute', id: 's2', parent: 'a1', text: 'npm test\n--watch', ts: t0 + 3000 },
  ];

  it('merges its steps by id and words a running card', () => {
    const sub = subAgents(entries).get('a1')!;
    expect(sub).toMatchObject({ type: 'Explore', desc: 'Find the bug', running: true, first: entries[0] });
    expect(sub.steps).toHaveLength(2);
    expect(subAgentCard(sub, t0 + 75_000)).toEqual({
      elapsed: '1m 15s',
      meta: 'Explore · 2 steps · started 09:00',
      line: 'Bash npm test',
      title: 'Open this subagent — Started 09:00 · running 1m 15s',
    });
  });

  it('ends with its update and shows its result, cut at 110 characters', () => {
    const done: Entry = {
      kind: 'tool',
      tool_kind: 'agent',
      id: 'a1',
      status: 'completed',
      output: `${'x '.repeat(80)}`,
      sub: { end: t0 + 120_000 },
      ts: t0 + 120_000,
    };
    const sub = subAgents([...entries, done]).get('a1')!;
    const card = subAgentCard(sub, t0 + 999_999);
    expect(sub.running).toBe(false);
    expect(card.elapsed).toBe('09:00 → 09:02');
    expect(card.meta).toBe('Explore · 2 steps · 2m 0s');
    expect(card.line).toBe(`"${'x '.repeat(55)}…"`);
  });
});

describe('runs of sub-agents', () => {
  const agent = (id: string, status: string, ts: number): Entry => ({
    kind: 'tool',
    tool_kind: 'agent',
    id,
    text: id,
    status,
    ts,
  });
  const row = (entry: Entry) => ({ type: 'entry' as const, entry });

  it('groups two or more started one after the other, over meta rows, and words the group', () => {
    const a = agent('a', 'in_progress', t0 + 60_000);
    const b = agent('b', 'completed', t0);
    const c = agent('c', 'in_progress', t0 + 5000);
    const lone = agent('d', 'completed', t0);
    const entries: Entry[] = [
      a,
      { kind: 'checkpoint', ts: t0, n: 1 },
      b,
      // The later update of a sub-agent is part of the same card, not another agent.
      { ...a, status: 'in_progress', ts: t0 + 70_000 },
      { kind: 'agent', ts: t0, text: 'Two of them are done.' },
      c,
      { kind: 'user', ts: t0, text: 'and?' },
      lone,
    ];
    const subs = subAgents(entries);
    const runs = subAgentRuns(entries.map(row), subs);
    expect([...runs.keys()]).toEqual([a]);
    expect(runs.get(a)!.map((s) => s.id)).toEqual(['a', 'b']);
    expect(subAgentRunLine(runs.get(a)!)).toBe('2 agents · 1 running · started 09:00');
    const done = subAgents([agent('x', 'completed', t0 + 120_000), agent('y', 'failed', t0 + 180_000)]);
    expect(subAgentRunLine([...done.values()])).toBe('2 agents · all done · started 09:02');
  });

  it('a fold row between two sub-agents ends the run', () => {
    const subs = subAgents([agent('a', 'in_progress', t0), agent('b', 'in_progress', t0)]);
    const rows = [row(subs.get('a')!.first), { type: 'fold' }, row(subs.get('b')!.first)];
    expect(subAgentRuns(rows, subs).size).toBe(0);
  });
});
