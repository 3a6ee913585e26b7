import { expect, test } from 'vitest';
import { agoText, contextLevel, contextShare, contextTitle, planRows, tokenFigure } from './context';

test.each([
  [1_500_000, '1.5M'],
  [2_000_000, '2M'],
  [250_000, '250k'],
  [1200, '1.2k'],
  [3000, '3k'],
  [950, '950'],
])('%i tokens read %s', (n, text) => expect(tokenFigure(n)).toBe(text));

test('the ring: its share, level and title', () => {
  expect(contextTitle({ used: 150_000, size: 200_000 })).toBe('Context 75% · 150k of 200k');
  expect(contextLevel(contextShare({ used: 150_000, size: 200_000 }))).toBe('warn');
  expect(contextTitle({ used: 400, size: 1_000_000 })).toBe('Context <1% · 400 of 1M');
  expect(contextShare({ used: 5, size: 0 })).toBe(0);
  expect(contextLevel(95)).toBe('full');
  expect(contextShare({ used: 300, size: 200 })).toBe(100);
});

test('ages in the panel', () => {
  expect([agoText(0, 30_000), agoText(0, 5 * 60_000), agoText(0, 3 * 3_600_000), agoText(0, 50 * 3_600_000)]).toEqual([
    'just now',
    '5 min ago',
    '3 h ago',
    '2 d ago',
  ]);
});

test('the plan limits list the windows not yet reset, with when they reset', () => {
  const now = new Date(2026, 5, 1, 9, 0).getTime();
  const rows = planRows(
    {
      five_hour: { pct: 72.4, resets_at: new Date(2026, 5, 1, 13, 5).getTime() },
      seven_day: { pct: 30, resets_at: now - 1 },
      month: { pct: 95, resets_at: new Date(2026, 5, 4, 8, 30).getTime() },
    },
    now,
  );
  expect(rows).toEqual([
    { label: '5-hour', share: 72.4, level: 'warn', resets: 'resets 13:05' },
    { label: 'Monthly', share: 95, level: 'full', resets: 'resets Thu 8:30' },
  ]);
  expect(planRows({ seven_day: { pct: 30, resets_at: now - 1 } }, now)).toEqual([]);
  expect(planRows(null, now)).toEqual([]);
});
