import { describe, expect, it } from 'vitest';
import { mergeLiveEvent, type LiveEvent } from './liveRows';
import { retryText, shownLiveRows, waitingLine } from './waiting';

const kStart = 1_000_000;
const working: LiveEvent = { kind: 'working', since: kStart, seq: 1 };
const checkpoint: LiveEvent = { kind: 'checkpoint', n: 3, seq: 2 };
const retry = (attempt: number, extra: Partial<LiveEvent> = {}): LiveEvent => ({
  kind: 'retry',
  attempt,
  max: 10,
  error: 'overloaded',
  http_status: 529,
  delay_ms: 1000,
  ...extra,
});

function merged(events: LiveEvent[]): LiveEvent[] {
  return events.reduce<LiveEvent[]>((rows, event) => mergeLiveEvent(rows, event, kStart), []);
}

describe('the waiting line of a running turn', () => {
  it.each<[string, LiveEvent[], number, ReturnType<typeof waitingLine>]>([
    ['nothing yet: the time since the turn began', [working, checkpoint], kStart + 183_000, { text: 'Working… 3m 3s', retry: null }],
    [
      "the agent's latest retry",
      [working, retry(1), retry(4)],
      kStart + 12_000,
      { text: 'Working… 12s', retry: 'The model API is overloaded (529) — Claude Code tries again (4 of 10)' },
    ],
    ['an empty text chunk is no output', [working, { kind: 'text', text: '' }], kStart + 2000, { text: 'Working… 2s', retry: null }],
    ['the reply comes: no line', [working, retry(1), { kind: 'text', text: 'Hi' }], kStart + 5000, null],
    [
      'a retry after output: the line again',
      [working, { kind: 'tool', id: 't1', status: 'completed' }, retry(2, { error: 'server_error', http_status: 500 })],
      kStart + 61_000,
      { text: 'Working… 1m 1s', retry: 'The model API had a server error (500) — Claude Code tries again (2 of 10)' },
    ],
  ])('%s', (_name, events, now, expected) => {
    expect(waitingLine(merged(events), 'Claude Code', now, now)).toEqual(expected);
  });

  it('counts from when the view saw the turn busy when the turn start is not known', () => {
    expect(waitingLine([], 'pi', 50_000, 20_000)).toEqual({ text: 'Working… 30s', retry: null });
  });

  it('keeps one retry row and shows neither the start nor the retries as rows', () => {
    const rows = merged([working, checkpoint, retry(1), retry(2)]);
    expect(rows.filter((r) => r.kind === 'retry')).toEqual([retry(2)]);
    expect(shownLiveRows(rows).map((r) => r.kind)).toEqual(['checkpoint']);
  });

  it.each<[Partial<LiveEvent>, string]>([
    [{ error: 'unknown', http_status: null, attempt: 2 }, "The model API doesn't answer — pi tries again (2 of 10)"],
    [{ error: 'rate_limit', http_status: 429, max: 0 }, 'The model API turns requests away for now (429) — pi tries again (1)'],
    [{ error: 'invalid_request', http_status: 400 }, 'The model API failed: invalid request (400) — pi tries again (1 of 10)'],
    [{ error: 'unknown', http_status: 502 }, 'The model API answered with an error (502) — pi tries again (1 of 10)'],
  ])('words the retry %j', (fields, text) => {
    expect(retryText(retry(1, fields), 'pi')).toBe(text);
  });
});
