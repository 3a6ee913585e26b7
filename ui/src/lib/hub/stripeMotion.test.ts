import { expect, test } from 'vitest';
import { stripeMove, type MotionFacts } from './stripeMotion';

test('a stripe shrinks going idle, grows to any other state, and keeps still when it should', () => {
  const settled: MotionFacts = { now: 10_000, shownAt: 0, visibleAt: 0, hidden: false, reducedMotion: false };
  const cases: [Parameters<typeof stripeMove>[0], Parameters<typeof stripeMove>[1], Partial<MotionFacts>, string][] = [
    ['running', 'idle', {}, 'shrink'],
    ['ready', 'idle', {}, 'shrink'],
    ['idle', 'running', {}, 'grow'],
    ['running', 'needs', {}, 'grow'],
    ['running', 'running', {}, 'none'],
    ['running', 'idle', { shownAt: 9_500 }, 'none'],
    ['running', 'idle', { shownAt: 9_000 }, 'shrink'],
    ['idle', 'error', { visibleAt: 9_200 }, 'none'],
    ['idle', 'error', { hidden: true }, 'none'],
    ['idle', 'error', { reducedMotion: true }, 'none'],
  ];
  for (const [from, to, facts, move] of cases)
    expect(stripeMove(from, to, { ...settled, ...facts }), `${from} → ${to} ${JSON.stringify(facts)}`).toBe(move);
});
