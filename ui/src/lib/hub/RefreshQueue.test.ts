import { expect, test } from 'vitest';
import { RefreshQueue } from './RefreshQueue';

test('requests during a refresh are gathered into one next round; a failing round does not stop the queue', async () => {
  const rounds: string[][] = [];
  let release!: () => void;
  const first = new Promise<void>((resolve) => (release = resolve));
  const queue = new RefreshQueue(async (keys) => {
    rounds.push([...keys].sort());
    if (rounds.length === 1) await first;
    if (keys.has('bad')) throw new Error('boom');
  });
  const a = queue.request('active', 'transcript');
  const b = queue.request('tree:/a', 'bad');
  const c = queue.request('tree:/a', 'tasks');
  release();
  await Promise.all([a, b, c]);
  expect(rounds).toEqual([
    ['active', 'transcript'],
    ['bad', 'tasks', 'tree:/a'],
  ]);
  expect(queue.busy).toBe(false);
});
