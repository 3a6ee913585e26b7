import { describe, expect, it } from 'vitest';
import {
  chainActions,
  chainDescription,
  chainEntryActions,
  chainOfChat,
  chainPosition,
  chainSummary,
  formatDuration,
  isHandoffTool,
  stepBadge,
  stepList,
  stepName,
  type Chain,
} from './chains';

const chain = (over: Partial<Chain> = {}): Chain => ({
  job: 'Ship the parser',
  current: 1,
  status: 'running',
  steps: [
    { agent: 'claude', part: 'plan it', status: 'done', sid: 's1', started: 0, ended: 90_000 },
    { agent: 'codex', label: 'work', part: 're-run the tests', status: 'running', sid: 's2' },
    { agent: 'mystery', part: '', sid: null },
  ],
  ...over,
});

describe('chain wording', () => {
  it.each([
    [{ part: 're-run the tests', label: 'Opus · 272K' }, 'Re-run · Opus'],
    [{ part: "don't-- stop", label: null }, "Don't"],
    [{ part: '  ... ', label: 'Sonnet · 1.5M' }, 'Step · Sonnet'],
    [{ part: 'Fix it', label: 'Big · 200 k' }, 'Fix · Big · 200 k'],
    [{ part: 'élan vital', label: '' }, 'Élan'],
  ])('the step %o is named %s', (step, name) => {
    expect(stepName(step)).toBe(name);
  });

  it.each([
    [59_400, '59 s'],
    [400, '1 s'],
    [90_000, '2 min'],
    [60_000, '1 min'],
  ])('%i ms reads %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it('finds a chat chain only while it runs or is paused on that chat', () => {
    const running = chain();
    expect(chainOfChat([running], 's2')).toBe(running);
    expect(chainOfChat([running], 's1')).toBeNull();
    expect(chainOfChat([chain({ status: 'cancelled' })], 's2')).toBeNull();
    expect(chainPosition(running)).toBe('Chain 2/3');
  });

  it('offers the actions of the chain state and of its latest entry only', () => {
    const waiting = chain();
    waiting.steps[1]!.status = 'waiting';
    expect(chainActions(chain({ status: 'paused' }))).toEqual(['continue', 'cancel']);
    expect(chainActions(waiting)).toEqual(['handover', 'cancel']);
    expect(chainActions(chain())).toEqual(['cancel']);
    expect(chainEntryActions(waiting, { step: 1, status: 'waiting' }, true)).toEqual(['handover', 'cancel']);
    expect(chainEntryActions(waiting, { step: 1, status: 'waiting' }, false)).toEqual([]);
    expect(chainEntryActions(waiting, { step: 0, status: 'waiting' }, true)).toEqual([]);
    expect(chainEntryActions(chain({ status: 'paused' }), { step: 1, status: 'paused' }, true)).toEqual([
      'continue',
      'cancel',
    ]);
    expect(chainEntryActions(chain({ status: 'done' }), { step: 1, status: 'paused' }, true)).toEqual([]);
  });

  it('describes, badges, lists and sums up a chain', () => {
    const c = chain();
    expect(chainDescription(c)).toBe(
      'The job: Ship the parser\n1. Claude Code — plan it (done)\n2. Codex (work) — re-run the tests (running)\n3. mystery — ',
    );
    expect(c.steps.map((s) => stepBadge(s, c))).toEqual(['done · 2 min', 'working', null]);
    expect(stepBadge(c.steps[1]!, { status: 'cancelled' })).toBe('cancelled');
    expect(stepBadge({ agent: 'x', part: '', status: 'done', started: 5, ended: 5 }, c)).toBe('done');
    expect(stepList(c).map((s) => s.mark)).toEqual(['done', 'now', null]);
    expect(stepList(chain({ status: 'paused' }))[1]!.mark).toBe('problem');
    expect(chainSummary({ steps: c.steps, durationMs: 90_000 })).toBe('3 steps, 2 min — Plan → Re-run · work → Step');
    expect(chainSummary({ total: 4 })).toBe('4 steps');
  });

  it.each([
    ['python lumo_handoff.py --to codex', true],
    ['C:\\tools\\lumo_handoff.exe', true],
    ['mcp__lumo__handoff', true],
    ['  Lumo: handoff to Codex', true],
    ['lumo handoff', true],
    ['lumohandoff', false],
    ['run lumo_handoff later', false],
  ])('%j is a hand-off: %s', (text, handoff) => {
    expect(isHandoffTool(null, text)).toBe(handoff);
  });
});
