import { describe, expect, test } from 'vitest';
import { costText, replyCosts } from './replyCost';
import type { Entry } from './transcript';

const usage = (more: Record<string, unknown>): Entry => ({ kind: 'usage', ts: 9, ...more });

describe('the cost of a reply', () => {
  test.each([
    [0.004, '<$0.01'],
    [0.01, '$0.01'],
    [1.234, '$1.23'],
  ])('%f reads %s', (usd, text) => expect(costText(usd)).toBe(text));

  test('goes on the reply the usage follows, with what the agent reported', () => {
    const entries: Entry[] = [
      { kind: 'user', ts: 1, text: 'go' },
      { kind: 'agent', ts: 2, text: 'first' },
      { kind: 'tool', ts: 3 },
      usage({ cost_usd: 0.42, tokens_in: 12345, tokens_out: 678, model: 'gpt-5', agent: 'Codex' }),
      { kind: 'user', ts: 5, text: 'again' },
      { kind: 'agent', ts: 6, text: 'second' },
      usage({ cost_usd: 0.5, model: '' }),
      { kind: 'user', ts: 8, text: 'free' },
      { kind: 'agent', ts: 9, text: 'third' },
      usage({ cost_usd: 0, tokens_in: 5 }),
      // A usage after a new request and no reply belongs to no reply.
      { kind: 'user', ts: 10, text: 'lost' },
      usage({ cost_usd: 3 }),
    ];
    expect(Object.fromEntries(replyCosts(entries))).toEqual({
      1: { text: '$0.42', title: '12,345 tokens in · 678 out · gpt-5 · as reported by Codex' },
      5: { text: '$0.50', title: '' },
    });
  });
});
