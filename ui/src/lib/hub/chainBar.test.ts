import { describe, expect, it } from 'vitest';
import { chainBar, type ListedChain } from './chainBar';

function chain(status: string, current: number, currentStatus: string): ListedChain {
  return {
    id: 'ch-1',
    folder: '/p',
    job: 'cache the lookups',
    status,
    current,
    steps: [
      {
        agent: 'claude',
        label: 'Opus · 200K',
        part: 'plan the cache',
        status: current > 0 ? 'done' : currentStatus,
        sid: 's1',
      },
      {
        agent: 'codex',
        part: 'build-it now',
        status: current === 1 ? currentStatus : '',
        sid: current === 1 ? 's2' : null,
      },
    ],
  };
}

describe('chainBar', () => {
  it('shows only for the chat of a live chain’s current step', () => {
    expect(chainBar([chain('running', 1, 'running')], 's1')).toBeNull();
    expect(chainBar([chain('done', 1, 'done')], 's2')).toBeNull();
    expect(chainBar([chain('running', 1, 'running')], null)).toBeNull();
    expect(chainBar([chain('running', 1, 'running')], 's2')?.id).toBe('ch-1');
  });

  it.each([
    ['paused', 'problems', ['continue', 'cancel'], 'problem'],
    ['running', 'waiting', ['hand_over', 'cancel'], 'waiting'],
    ['running', 'running', ['cancel'], 'current'],
  ])('a %s chain whose step is %s', (status, stepStatus, actions, mark) => {
    const bar = chainBar([chain(status, 1, stepStatus)], 's2')!;
    expect(bar.buttons.map((b) => b.action)).toEqual(actions);
    expect(bar.steps.map((s) => s.mark)).toEqual(['done', mark]);
  });

  it('names the steps and words the tooltip', () => {
    const bar = chainBar([chain('paused', 1, 'waiting')], 's2')!;
    expect(bar.steps.map((s) => s.name)).toEqual(['Plan · Opus', 'Build-it']);
    expect(bar.buttons.map((b) => b.label)).toEqual(['Continue', 'Cancel chain']);
    expect(bar.tooltip).toBe(
      'The job: cache the lookups\n1. Claude Code (Opus · 200K) — plan the cache (done)\n2. Codex — build-it now (waiting)',
    );
  });
});
