import { afterEach, expect, test, vi } from 'vitest';
import { kNoticeLifeMs, NoticeList, NoticeTimers } from './notices';

afterEach(() => vi.useRealTimers());

test('the list keeps the three newest; texts lose their "Error: " prefixes', () => {
  const list = new NoticeList();
  const seen: string[][] = [];
  list.subscribe((notices) => seen.push(notices.map((n) => n.text)));
  list.show('Error: Error: no such chat');
  list.show('');
  list.show(new Error('Error: disk full'));
  list.show('fourth', 'info');
  expect(list.notices.map((n) => [n.text, n.kind])).toEqual([
    ['Something went wrong.', 'error'],
    ['disk full', 'error'],
    ['fourth', 'info'],
  ]);
  expect(seen[1]).toEqual(['no such chat']);
  list.dismiss(list.notices[0]!.id);
  expect(list.notices).toHaveLength(2);
});

test('a lasting notice stays while newer ones push each other out', () => {
  const list = new NoticeList();
  list.show('first');
  list.show('Lumo was restarted', 'error', undefined, true);
  for (const text of ['a', 'b', 'c']) list.show(text);
  expect(list.notices.map((n) => [n.text, n.lasting === true])).toEqual([
    ['Lumo was restarted', true],
    ['a', false],
    ['b', false],
    ['c', false],
  ]);
  list.dismiss(list.notices[0]!.id);
  expect(list.notices.map((n) => n.text)).toEqual(['a', 'b', 'c']);
});

test('notices go 8 seconds after showing; resting the pointer on the list keeps them', () => {
  vi.useFakeTimers();
  const expired: number[] = [];
  const timers = new NoticeTimers((id) => expired.push(id));
  timers.sync([1, 2]);
  vi.advanceTimersByTime(kNoticeLifeMs - 1);
  timers.pause();
  vi.advanceTimersByTime(20_000);
  timers.sync([1, 2, 3]);
  expect(expired).toEqual([]);
  timers.resume();
  vi.advanceTimersByTime(kNoticeLifeMs);
  expect(expired.sort()).toEqual([1, 2, 3]);
  // A notice that left the list has no timer left.
  timers.sync([4]);
  timers.sync([]);
  vi.advanceTimersByTime(kNoticeLifeMs);
  expect(expired).not.toContain(4);
  timers.dispose();
});
