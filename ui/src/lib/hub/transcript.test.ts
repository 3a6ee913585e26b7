import { describe, expect, test } from 'vitest';
import { LiveRows, mergeLiveEvent } from './liveRows';
import {
  appendPage,
  emptyWindow,
  kWindowCapacity,
  mergeSince,
  pagingStep,
  prependPage,
  settleOptimistic,
  type Entry,
  type TranscriptPage,
} from './transcript';

function entries(from: number, to: number): Entry[] {
  const out: Entry[] = [];
  for (let o = from; o < to; o++) out.push({ kind: 'agent', ts: o * 10, o });
  return out;
}

function page(from: number, to: number, hasBefore: boolean, hasAfter: boolean): TranscriptPage {
  return { rows: entries(from, to), start: from, end: to, has_before: hasBefore, has_after: hasAfter, gen: 1 };
}

describe('transcript window', () => {
  test('paging back past capacity drops the newest rows and says newer ones exist', () => {
    let window = { rows: entries(900, 1000), start: 900, end: 1000, hasBefore: true, hasAfter: false };
    for (let from = 800; from >= 300; from -= 100) window = prependPage(window, page(from, from + 100, true, false));
    expect(window.rows.length).toBe(kWindowCapacity);
    expect(window.start).toBe(300);
    expect(window.end).toBe(900);
    expect(window.hasAfter).toBe(true);
    expect(window.rows.at(-1)!.o).toBe(899);
    // Coming back down drops the oldest.
    window = appendPage(window, page(900, 1000, true, false));
    expect(window.rows.length).toBe(kWindowCapacity);
    expect(window.start).toBe(400);
    expect(window.hasBefore).toBe(true);
    expect(window.hasAfter).toBe(false);
  });

  test('merging appended entries, nothing new, and a rewritten file', () => {
    const start = { rows: entries(0, 3), start: 0, end: 3, hasBefore: false, hasAfter: false };
    const grown = mergeSince(start, { rows: entries(3, 5), offset: 5, gen: 1 });
    expect(grown.rows.map((r) => r.o)).toEqual([0, 1, 2, 3, 4]);
    expect(grown.end).toBe(5);
    // Two reads from one cursor can both arrive: the rows already held come in once.
    const again = mergeSince(grown, { rows: entries(3, 6), offset: 6, gen: 1 });
    expect(again.rows.map((r) => r.o)).toEqual([0, 1, 2, 3, 4, 5]);
    expect(appendPage(again, page(4, 8, true, false)).rows.map((r) => r.o)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(mergeSince(grown, { rows: [], offset: 7, gen: 1 }).end).toBe(7);
    const reset = mergeSince(grown, { rows: entries(50, 52), offset: 52, gen: 2, reset: true, has_before: true });
    expect(reset).toEqual({ rows: entries(50, 52), start: 50, end: 52, hasBefore: true, hasAfter: false });
    expect(mergeSince(grown, { rows: [], offset: 9, gen: 2, reset: true }).start).toBe(9);
    const full = mergeSince(
      { ...emptyWindow(), rows: entries(0, 600), end: 600 },
      { rows: entries(600, 610), offset: 610, gen: 1 },
    );
    expect([full.rows.length, full.start, full.hasBefore]).toEqual([600, 10, true]);
  });

  test('optimistic entries go once the transcript holds the user entry', () => {
    const optimistic = [
      { kind: 'user', ts: 100, text: 'a' },
      { kind: 'user', ts: 300, text: 'b' },
    ];
    expect(settleOptimistic(optimistic, [{ kind: 'user', ts: 150, o: 1 }]).map((e) => e.text)).toEqual(['b']);
    expect(settleOptimistic(optimistic, [{ kind: 'agent', ts: 500, o: 1 }])).toHaveLength(2);
  });

  test.each([
    [{ hasBefore: true, hasAfter: true }, 100, 100, 'older'],
    [{ hasBefore: false, hasAfter: true }, 100, 100, 'newer'],
    [{ hasBefore: false, hasAfter: false }, 0, 0, null],
    [{ hasBefore: true, hasAfter: false }, 5000, 0, null],
  ] as const)('paging step %o at %i/%i px', (window, top, bottom, expected) => {
    expect(pagingStep(window, top, bottom)).toBe(expected);
  });
});

describe('live rows', () => {
  test('chunks join, spoken lines go before a streaming reply, tools update and drop in place', () => {
    let rows = mergeLiveEvent([], { kind: 'text', text: 'Hel' });
    rows = mergeLiveEvent(rows, { kind: 'text', text: 'lo' });
    expect(rows).toEqual([{ kind: 'text', text: 'Hello', seq: undefined }]);
    rows = mergeLiveEvent(rows, { kind: 'said', text: 'hi' });
    expect(rows.map((r) => r.kind)).toEqual(['said', 'text']);
    rows = mergeLiveEvent(rows, { kind: 'text', text: 'x', parent: 't1' });
    expect(rows).toHaveLength(3);
    rows = mergeLiveEvent(rows, { kind: 'tool', id: 'a', status: 'in_progress', text: 'ls', at: 7 });
    rows = mergeLiveEvent(rows, { kind: 'tool', id: 'a', status: 'completed', at: 9 });
    expect(rows.at(-1)).toMatchObject({ id: 'a', status: 'completed', text: 'ls', since: 7 });
    rows = mergeLiveEvent(rows, { kind: 'tool', id: 'a', status: 'dropped' });
    expect(rows.some((r) => r.id === 'a')).toBe(false);
    expect(mergeLiveEvent([], { kind: 'thought', text: 't', at: 5 })[0]!.since).toBe(5);
  });

  test('events are taken once by seq, and those that arrive while fetching follow the fetched ones', () => {
    const live = new LiveRows();
    live.startBuffering();
    expect(live.add({ kind: 'tool', id: 'late', seq: 3 })).toBe(false);
    live.add({ kind: 'tool', id: 'dup', seq: 2 });
    live.takeFetched([
      { kind: 'user', seq: 1, text: 'go' },
      { kind: 'tool', id: 'dup', seq: 2 },
    ]);
    expect(live.rows.map((r) => r.id ?? r.kind)).toEqual(['user', 'dup', 'late']);
    expect(live.add({ kind: 'tool', id: 'old', seq: 2 })).toBe(false);
  });
});
