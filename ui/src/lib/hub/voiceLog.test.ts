import { describe, expect, it } from 'vitest';
import {
  emptyVoiceLog,
  kVoiceLogMaxRows,
  localDay,
  localMidnight,
  mergeLiveEntry,
  mergeNewerPage,
  mergeOlderPage,
  monthMoves,
  monthWeeks,
  quickChoices,
  requestTitle,
  voiceLogWindowOf,
  type VoiceLogRow,
} from './voiceLog';
import { VoiceLogState, type VoiceLogPageArgs } from './VoiceLogState.svelte';

// Rows keyed like the core's: day and line number.
const row = (n: number): VoiceLogRow => ({
  k: `2025-01-31:${String(n).padStart(5, '0')}`,
  ts: 1_738_281_600_000 + n * 1000,
  role: 'user',
  text: `line ${n}`,
});
const rows = (from: number, to: number): VoiceLogRow[] => Array.from({ length: to - from }, (_, i) => row(from + i));
const lines = (w: { rows: VoiceLogRow[] }): number[] => w.rows.map((r) => Number(r.k.split(':')[1]));

// A core with `total` entries, paging them as `voice_log_page` does.
function fakeLog(total: number) {
  const all = rows(0, total);
  const calls: VoiceLogPageArgs[] = [];
  const page = async (args: VoiceLogPageArgs) => {
    calls.push(args);
    const at = (k: string) => all.findIndex((r) => r.k === k);
    let start: number;
    let end: number;
    if (args.before !== undefined) {
      end = at(args.before);
      start = Math.max(0, end - args.n);
    } else if (args.after !== undefined) {
      start = at(args.after) + 1;
      end = Math.min(all.length, start + args.n);
    } else {
      end = all.length;
      start = Math.max(0, end - args.n);
    }
    return { rows: all.slice(start, end), has_before: start > 0, has_after: end < all.length };
  };
  return { page, calls };
}

describe('the voice log window', () => {
  it('paging back five times keeps at most 300 rows, drops the newest and shows newer ones exist', async () => {
    const core = fakeLog(1000);
    const log = new VoiceLogState(core.page, async () => []);
    await log.latest();
    expect(lines(log.window)).toEqual(Array.from({ length: 100 }, (_, i) => 900 + i));
    for (let i = 0; i < 5; i++) await log.older();
    expect(log.window.rows.length).toBe(kVoiceLogMaxRows);
    expect(lines(log.window)[0]).toBe(400);
    expect(lines(log.window)[299]).toBe(699);
    expect(log.window.hasAfter).toBe(true);
    expect(log.window.hasBefore).toBe(true);
    // Back down: the newer pages follow the last row.
    await log.newer();
    expect(lines(log.window)[299]).toBe(799);
    expect(lines(log.window)[0]).toBe(500);
    expect(core.calls.at(-1)).toEqual({ n: 100, after: '2025-01-31:00699' });
  });

  it('a failed page stops paging that way', async () => {
    const log = new VoiceLogState(
      async (args) => {
        if (args.before) throw new Error('gone');
        return { rows: rows(0, 3), has_before: true, has_after: false };
      },
      async () => [],
    );
    await log.latest();
    await log.older();
    expect(log.window.hasBefore).toBe(false);
    expect(log.paging).toBeNull();
  });

  it('live entries join only a window that reaches the newest, once each; clearing empties it', () => {
    let w = voiceLogWindowOf({ rows: rows(0, 2), has_before: false, has_after: false });
    w = mergeLiveEntry(w, row(2));
    w = mergeLiveEntry(w, row(2));
    expect(lines(w)).toEqual([0, 1, 2]);
    const away = { ...w, hasAfter: true };
    expect(mergeLiveEntry(away, row(3))).toBe(away);
    const full = voiceLogWindowOf({ rows: rows(0, 300), has_before: false, has_after: false });
    const moved = mergeLiveEntry(full, row(300));
    expect(lines(moved)[0]).toBe(1);
    expect(moved.hasBefore).toBe(true);

    const log = new VoiceLogState(
      async () => ({ rows: [], has_before: false, has_after: false }),
      async () => [],
    );
    log.live(row(0));
    expect(log.window.rows.length).toBe(1);
    log.cleared();
    expect(log.window).toEqual(emptyVoiceLog());
  });

  it('merging skips rows already held and keeps the page flags on the far side', () => {
    const w = voiceLogWindowOf({ rows: rows(10, 20), has_before: true, has_after: true });
    const older = mergeOlderPage(w, { rows: rows(5, 12), has_before: false, has_after: true });
    expect(lines(older)).toEqual([5, 6, 7, 8, 9, ...rows(10, 20).map((_, i) => 10 + i)]);
    expect(older.hasBefore).toBe(false);
    expect(older.hasAfter).toBe(true);
    const newer = mergeNewerPage(w, { rows: rows(18, 22), has_before: true, has_after: false });
    expect(lines(newer).slice(-3)).toEqual([19, 20, 21]);
    expect(newer.hasAfter).toBe(false);
  });

  it('a jump loads from local midnight and focuses its first row; a hit loads around its key', async () => {
    const calls: VoiceLogPageArgs[] = [];
    const log = new VoiceLogState(
      async (args) => (calls.push(args), { rows: rows(4, 8), has_before: true, has_after: true }),
      async (offset) => [String(offset)],
    );
    await log.jump('2025-01-31');
    expect(calls[0]).toEqual({ n: 100, fromTs: new Date(2025, 0, 31).getTime() });
    expect(log.focus).toMatchObject({ key: row(4).k, place: 'top' });
    await log.around(row(6).k);
    expect(calls[1]).toEqual({ n: 100, around: row(6).k });
    expect(log.focus).toMatchObject({ key: row(6).k, place: 'center' });
    expect(await log.days()).toEqual([String(-new Date().getTimezoneOffset())]);
  });
});

describe('the date menu', () => {
  it('in a month where only the 3rd has entries every other day is disabled', () => {
    const days = ['2025-03-03'];
    const cells = monthWeeks({ year: 2025, month: 2 }, days).flat();
    const enabled = cells.filter((c) => c?.enabled).map((c) => c?.day);
    expect(enabled).toEqual(['2025-03-03']);
    expect(cells.filter((c) => c).length).toBe(31);
    // March 2025 begins on a Saturday: five empty cells before it, weeks from Monday.
    expect(cells.slice(0, 6).map((c) => c?.date ?? null)).toEqual([null, null, null, null, null, 1]);
    expect(monthMoves({ year: 2025, month: 2 }, days)).toEqual({ previous: false, next: false });
    expect(monthMoves({ year: 2025, month: 2 }, ['2025-01-09', ...days, '2025-05-01'])).toEqual({
      previous: true,
      next: true,
    });
  });

  it('offers today, yesterday and the very beginning only when they have entries', () => {
    const now = new Date(2025, 2, 10, 15).getTime();
    expect(quickChoices(['2025-03-10', '2025-02-01'], now)).toEqual([
      { label: 'Today', day: '2025-03-10' },
      { label: 'The very beginning', day: '2025-02-01' },
    ]);
    expect(quickChoices(['2025-03-09'], now).map((c) => c.label)).toEqual(['Yesterday', 'The very beginning']);
    expect(quickChoices([], now)).toEqual([]);
    expect(localDay(localMidnight('2025-03-10'))).toBe('2025-03-10');
  });

  it('names what a request button does', () => {
    const request: VoiceLogRow = { ...row(1), role: 'request', link: { folder: '/p', sid: 's', at: 3 } };
    expect(requestTitle(request, false)).toBe('Open this chat at this request');
    expect(requestTitle(request, true)).toBe('That chat no longer exists');
    expect(requestTitle({ ...request, link: null }, false)).toBe('Sent before requests could be opened from here');
  });
});
