import { describe, expect, it } from 'vitest';
import { subAgentCard, subAgents } from './subAgents';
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
