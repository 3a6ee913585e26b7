import { describe, expect, test } from 'vitest';
import { liveElapsed, liveThought } from './liveSteps';

describe('the live rows’ times', () => {
  test.each([
    [{ kind: 'thought', since: 1000 }, true, 2999, 'Thinking…'],
    [{ kind: 'thought', since: 1000 }, true, 4000, 'Thinking… 3s'],
    [{ kind: 'thought', since: 1000 }, false, 1200, 'Thought for 1s'],
    [{ kind: 'thought', since: 1000 }, false, 9000, 'Thought for 8s'],
  ])('%o (newest: %s) at %i reads %s', (row, last, now, text) => {
    expect(liveThought(row, last, now)).toBe(text);
  });

  test.each([
    [{ kind: 'tool', status: 'in_progress', since: 0 }, 2000, ''],
    [{ kind: 'tool', status: 'in_progress', since: 0 }, 3000, '3s'],
    [{ kind: 'tool', status: 'pending', since: 0 }, 75_000, '1m 15s'],
    [{ kind: 'tool', status: 'completed', since: 0 }, 75_000, ''],
    [{ kind: 'tool', status: 'in_progress' }, 75_000, ''],
  ])('%o at %i shows %s', (row, now, text) => {
    expect(liveElapsed(row, now)).toBe(text);
  });
});
