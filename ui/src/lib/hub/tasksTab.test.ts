// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import type { BoardGroup, BoardRow } from '../board/boardRows';
import { fakeCore } from '../../test/FakeSocket';
import type { TaskItem } from './ChatSideLists.svelte';
import { chatTaskListing, kFoldedKey, readFolded, rowPlace, toggleFolded } from './tasksTab';
import { TasksBoardState } from './TasksBoardState.svelte';

afterEach(() => {
  useBridge(null);
  localStorage.clear();
});

const now = Date.UTC(2026, 0, 5, 12, 0, 0);
const min = 60_000;

describe('the Tasks tab', () => {
  it("folds this chat's old done steps, and spins its ongoing one only while it runs", () => {
    const tasks: TaskItem[] = [
      { id: 'a', title: 'Read the code', status: 'done', done_at: now - 45 * min },
      { id: 'b', title: 'Plan', status: 'done' },
      { id: 'c', title: 'Fix it', status: 'done', done_at: now - 5 * min },
      { id: 'd', title: 'Test it', status: 'ongoing', note: 'npm test' },
      { id: 'e', title: 'Ship it', status: 'pending' },
    ];
    const running = chatTaskListing(tasks, now, true);
    expect(running.earlier).toBe('2 earlier steps done');
    expect(running.empty).toBe('');
    expect(running.lines.map((l) => [l.id, l.icon, l.spin, l.note])).toEqual([
      ['c', 'done', false, ''],
      ['d', 'ongoing', true, 'npm test'],
      ['e', 'pending', false, ''],
    ]);
    expect(chatTaskListing(tasks, now, false).lines.find((l) => l.id === 'd')?.spin).toBe(false);

    const allOld = chatTaskListing(tasks.slice(0, 1), now, false);
    expect([allOld.earlier, allOld.lines, allOld.empty]).toEqual(['1 earlier step done', [], 'Every step is done.']);
    expect(chatTaskListing([], now, false).empty).toBe('No tasks in this chat yet.');
  });

  it('marks the chat on screen and remembers the folded groups, whatever was stored', () => {
    const row = { sid: 's1', workspace: 'root' } as BoardRow;
    expect([rowPlace(row, 's1'), rowPlace(row, 's2'), rowPlace(row, null)]).toEqual([
      'root · on screen',
      'root',
      'root',
    ]);
    const stored: [string | null, Record<string, true>][] = [
      [null, {}],
      ['not json', {}],
      ['[1]', {}],
      ['{"/a": true, "/b": false, "/c": "yes"}', { '/a': true }],
    ];
    for (const [text, folded] of stored) expect(readFolded(text)).toEqual(folded);
    expect(toggleFolded({ '/a': true }, '/b')).toEqual({ '/a': true, '/b': true });
    expect(toggleFolded({ '/a': true }, '/a')).toEqual({});
  });

  it('reads the board for all projects, keeps it when a read fails, and stores the folds', async () => {
    const groups: BoardGroup[] = [{ project: 'shop', folder: '/p', rows: [] }];
    let fail = false;
    const { client } = fakeCore((cmd) => {
      if (cmd !== 'tasks_board') return undefined;
      if (fail) throw new Error('no board');
      return groups;
    });
    useBridge(client);
    localStorage.setItem(kFoldedKey, '{"/q": true}');
    const board = new TasksBoardState();
    expect([board.scope, board.folded]).toEqual(['session', { '/q': true }]);

    board.setScope('all');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect([board.loaded, board.groups]).toEqual([true, groups]);
    fail = true;
    await board.load();
    expect(board.groups).toEqual(groups);

    board.toggleGroup('/p');
    board.toggleGroup('/q');
    expect(JSON.parse(localStorage.getItem(kFoldedKey)!)).toEqual({ '/p': true });
    expect(new TasksBoardState().folded).toEqual({ '/p': true });
  });
});
