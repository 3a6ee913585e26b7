import { describe, expect, it } from 'vitest';
import type { Chain } from '../display/chains';
import { chainCard, latestChainEntries } from './chainEntries';
import type { Entry } from './transcript';

// Entries as the chain runner writes them: the kind, its text, the chain, the event, the step
// index and the step count, and what each event adds.
const at = (ev: string, n: number, more: Record<string, unknown> = {}): Entry => ({
  kind: 'chain',
  ts: 1000 + n,
  text: 'written by the core',
  chain: 'ch-1',
  ev,
  n,
  total: 3,
  ...more,
});

const chain = (over: Partial<Chain> = {}): Chain => ({
  job: 'Ship the parser',
  current: 1,
  status: 'running',
  steps: [
    { agent: 'claude', part: 'plan it', status: 'done', sid: 's1', started: 0, ended: 90_000 },
    { agent: 'codex', label: 'work', part: 'build it', status: 'running', sid: 's1' },
    { agent: 'opencode', part: 'review it', sid: null },
  ],
  ...over,
});

describe('chain entries', () => {
  it.each([
    [
      at('handover', 0, { by: 'agent', to_step: { agent: 'codex', label: 'work' }, note: 'Parser in src/' }),
      'Handed over to Codex · work',
    ],
    [
      at('handover', 0, { by: 'you', to_step: { agent: 'codex', label: null }, note: '' }),
      'You handed it over to Codex',
    ],
    [at('handover', 0, { by: 'agent', to_step: null, note: 'x' }), 'Handed over to the next step'],
    [
      at('paused', 1, { status: 'blocked', note: 'no key', next_step: { agent: 'opencode', label: null } }),
      "Paused — step 2 is blocked. OpenCode hasn't started.",
    ],
    [at('paused', 2, { status: 'problems', note: 'tests fail', next_step: null }), 'Paused — step 3 found problems.'],
    [
      at('waiting', 1, { agent: 'codex' }),
      'Waiting for you — Codex ended its turn without handing over. Answer it, or hand over as it is.',
    ],
    [
      at('done', 2, {
        steps: [
          { agent: 'claude', label: null, part: 'plan it', plan: true },
          { agent: 'codex', label: 'Opus · 272K', part: 'build it', plan: false },
        ],
        ms: 125_000,
      }),
      'The chain is done — 2 steps, 2 min — Plan → Build · Opus',
    ],
    [at('done', 1, { steps: [], ms: 0 }), 'The chain is done — 0 steps'],
    [at('cancelled', 1), 'Chain cancelled at step 2 — what it changed so far stays in the workspace.'],
  ])('%o reads %s', (entry, head) => {
    expect(chainCard(entry, null, true).head).toBe(head);
  });

  it('shows a step with its divider, its agent, plan mode and the state the chain has now', () => {
    const entry = at('step', 1, { agent: 'codex', label: 'work', part: 'build it', plan: true });
    expect(chainCard(entry, chain(), true)).toMatchObject({
      divider: 'Step 2 of 3',
      agent: 'codex',
      head: 'Codex · work',
      plan: true,
      part: 'build it',
      state: 'working',
    });
    const done = chain({ current: 2 });
    done.steps[1] = { ...done.steps[1]!, status: 'done', started: 0, ended: 30_000 };
    expect(chainCard(entry, done, false).state).toBe('done · 30 s');
    // A chain no longer listed shows the step without a state.
    expect(chainCard(entry, null, true).state).toBeNull();
  });

  it('folds only a note there is, with the toggle its event uses', () => {
    expect(chainCard(at('handover', 0, { note: ' Parser ' }), null, true)).toMatchObject({
      note: 'Parser',
      noteToggle: ['Hide the note', 'Show the note'],
    });
    expect(chainCard(at('paused', 0, { note: 'why' }), null, true).noteToggle).toEqual(['Show less', 'Show all']);
    expect(chainCard(at('handover', 0, { note: '' }), null, true).noteToggle).toBeNull();
  });

  it('offers the buttons only on the latest entry of the current step while the chain is live', () => {
    const paused = chain({ status: 'paused' });
    const waiting = chain();
    waiting.steps[1]!.status = 'waiting';
    const lastStep = chain({ status: 'paused', current: 2 });
    const cases: [Entry, Chain, boolean, string[]][] = [
      [at('paused', 1), paused, true, ['continue:Continue to step 3', 'cancel:Cancel chain']],
      [at('paused', 2), lastStep, true, ['continue:Continue', 'cancel:Cancel chain']],
      [at('waiting', 1), waiting, true, ['hand_over:Hand over', 'cancel:Cancel chain']],
      [at('waiting', 1), waiting, false, []],
      [at('paused', 0), paused, true, []],
      [at('paused', 1), chain({ status: 'cancelled' }), true, []],
      [at('step', 1), waiting, true, []],
    ];
    for (const [entry, c, latest, buttons] of cases)
      expect(chainCard(entry, c, latest).buttons.map((b) => `${b.action}:${b.label}`)).toEqual(buttons);
  });

  it('finds the latest entry of each chain', () => {
    const a = at('step', 0);
    const b = at('waiting', 0);
    const other = { ...at('step', 0), chain: 'ch-2' };
    const plain: Entry = { kind: 'chain', ts: 5, text: 'Chain' };
    const latest = latestChainEntries([a, other, b, plain]);
    expect([a, other, b, plain].map((e) => latest.has(e))).toEqual([false, true, true, false]);
  });
});
