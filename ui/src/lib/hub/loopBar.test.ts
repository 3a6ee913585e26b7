import { describe, expect, it } from 'vitest';
import { endText, loopBarText, loopInterval, soonText } from './loopBar';
import type { Loop } from './records';

const kMin = 60_000;
const kHour = 60 * kMin;
const kDay = 24 * kHour;

function clock(at: number): string {
  return new Date(at).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
}

describe('loopInterval', () => {
  it.each([
    [90 * kMin, '90 min'],
    [2 * kHour, '2 h'],
    [kDay, '1 day'],
    [3 * kDay, '3 days'],
    [36 * kHour, '36 h'],
    [5 * kMin + 29_000, '5 min'],
    [30_000, '1 min'],
  ])('%d ms reads "%s"', (ms, text) => {
    expect(loopInterval(ms)).toBe(text);
  });
});

describe('soonText', () => {
  // Noon on a Wednesday, local time.
  const now = new Date(2026, 0, 7, 12, 0).getTime();
  it('gives the time alone today, "tomorrow" for the next day, else the weekday', () => {
    const later = new Date(2026, 0, 7, 23, 30).getTime();
    const tomorrow = new Date(2026, 0, 8, 0, 15).getTime();
    const friday = new Date(2026, 0, 9, 9, 0).getTime();
    expect(soonText(later, now)).toBe(clock(later));
    expect(soonText(tomorrow, now)).toBe(`tomorrow ${clock(tomorrow)}`);
    expect(soonText(friday, now)).toBe(
      `${new Date(friday).toLocaleDateString([], { weekday: 'short' })} ${clock(friday)}`,
    );
  });
});

describe('loopBarText', () => {
  const now = new Date(2026, 0, 7, 12, 0).getTime();
  const ends = new Date(2026, 0, 14, 18, 0).getTime();
  const base: Loop = { folder: '/p', sid: 's', prompt: 'check the deploy', every_ms: 90 * kMin, runs: 0, ends };
  const on = { now, busy: false, loopsOn: true };
  const end = `ends ${endText(ends)}`;

  it.each<[string, Partial<Loop>, Partial<typeof on>, string[]]>([
    ['not run yet, due now', { next_at: now }, {}, ['Repeats every 90 min', 'next run now', end]],
    [
      'due while the chat works',
      { next_at: now - kMin },
      { busy: true },
      ['Repeats every 90 min', 'next run when this turn ends', end],
    ],
    [
      'one run, next later today',
      { runs: 1, next_at: now + kHour },
      {},
      ['Repeats every 90 min', '1 run so far', `next ${clock(now + kHour)}`, end],
    ],
    [
      'several runs',
      { runs: 4, next_at: now + kHour },
      {},
      ['Repeats every 90 min', '4 runs so far', `next ${clock(now + kHour)}`, end],
    ],
    [
      'a number of times',
      { runs: 2, times: 5, next_at: now + kHour },
      {},
      ['Repeats every 90 min', '2 of 5 done', `next ${clock(now + kHour)}`, end],
    ],
    [
      'a count not started',
      { runs: 0, times: 3, next_at: now },
      {},
      ['Repeats every 90 min', '0 of 3 done', 'next run now', end],
    ],
    [
      'loops off in the settings',
      { runs: 1, next_at: now },
      { loopsOn: false },
      ['Repeats every 90 min', '1 run so far', 'paused — Loops are off in Settings', end],
    ],
  ])('%s', (_, loop, facts, parts) => {
    expect(loopBarText({ ...base, ...loop }, { ...on, ...facts })).toBe(parts.join(' · '));
  });

  it('words the end with the weekday, day and month', () => {
    const text = endText(ends);
    expect(text.endsWith(`, ${clock(ends)}`)).toBe(true);
    expect(text).toContain(new Date(ends).toLocaleDateString([], { weekday: 'short' }));
    expect(text).toContain('14');
  });
});
