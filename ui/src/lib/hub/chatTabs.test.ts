import { describe, expect, it } from 'vitest';
import {
  busyItemName,
  busyQuestion,
  chatTabs,
  currentTab,
  numberedTab,
  steppedTab,
  tabList,
  tabMatches,
} from './chatTabs';
import type { Session } from './records';

const chat = (id: string, created: number, extra: Partial<Session> = {}): Session => ({ id, created, ...extra });

describe('the chat tabs', () => {
  it("lists the workspace's chats that are not hidden, oldest first, a missing workspace counting as main", () => {
    const sessions = [
      chat('late', 30),
      chat('hidden', 5, { hidden: true }),
      chat('early', 10, { workspace_id: 'main' }),
      chat('other', 1, { workspace_id: 'ws1' }),
      chat('same-time', 10),
    ];
    expect(chatTabs(sessions, 'main').map((c) => c.id)).toEqual(['early', 'same-time', 'late']);
    expect(chatTabs(sessions, 'ws1').map((c) => c.id)).toEqual(['other']);
  });

  it('puts the files after the chats, an untitled chat as "New session" and a file by its name', () => {
    expect(tabList([chat('a', 1, { title: 'Fix it' }), chat('b', 2)], ['src/app.ts'])).toEqual([
      { kind: 'chat', id: 'a', title: 'Fix it' },
      { kind: 'chat', id: 'b', title: 'New session' },
      { kind: 'file', id: 'src/app.ts', title: 'app.ts' },
    ]);
  });

  it('takes the open file as the current tab over the highlighted chat', () => {
    const list = tabList([chat('a', 1), chat('b', 2)], ['x.ts']);
    expect(currentTab(list, null, 'b')).toBe(1);
    expect(currentTab(list, 'x.ts', 'b')).toBe(2);
    expect(currentTab(list, null, 'gone')).toBe(-1);
  });
});

describe('the keys that pick a tab', () => {
  const list = tabList([chat('a', 1), chat('b', 2)], []);
  const ids = (tab: { id: string } | null) => tab?.id ?? null;

  it.each([
    [1, 1, 'a'],
    [0, 1, 'b'],
    [0, -1, 'b'],
    [-1, 1, 'a'],
    [-1, -1, 'b'],
  ] as const)('from tab %i, a step of %i lands on %s, wrapping', (current, step, want) => {
    expect(ids(steppedTab(list, current, step))).toBe(want);
  });

  it.each([
    [1, 'a'],
    [2, 'b'],
    [3, 'b'],
    [9, 'b'],
  ])('Ctrl+%i picks %s', (n, want) => {
    expect(ids(numberedTab(list, n))).toBe(want);
  });

  it('picks the last tab with Ctrl+9 however many tabs there are, and nothing without tabs', () => {
    const many = tabList(
      Array.from({ length: 12 }, (_, i) => chat(`c${i}`, i)),
      [],
    );
    expect(ids(numberedTab(many, 9))).toBe('c11');
    expect(ids(numberedTab(many, 8))).toBe('c7');
    expect(steppedTab([], -1, 1)).toBeNull();
    expect(numberedTab([], 1)).toBeNull();
  });
});

describe("the tabs menu's search", () => {
  it.each([
    ['Fix the Login page', 'login fix', true],
    ['Fix the Login page', '  ', true],
    ['Fix the Login page', 'login signup', false],
  ])('%s matches %j: %s', (title, query, want) => {
    expect(tabMatches(title, query)).toBe(want);
  });
});

describe('the question about what still runs', () => {
  it('names each item by its first line, cut to 39 characters and an ellipsis past 40', () => {
    const long = 'npm run dev -- --host 0.0.0.0 --port 5173 --open';
    expect(busyItemName(`${long}\nmore`)).toBe(`${long.slice(0, 39)}…`);
    expect(busyItemName('x'.repeat(40))).toBe('x'.repeat(40));
    expect(busyQuestion(['Terminal 1\n~/p'])).toBe('Terminal 1 is still running — stop it?');
    expect(busyQuestion(['Terminal 1', 'Run script'])).toBe('Terminal 1, Run script are still running — stop them?');
  });
});
