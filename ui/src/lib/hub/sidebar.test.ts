import { describe, expect, test } from 'vitest';
import type { Session, Workspace } from './records';
import {
  ageText,
  chatsShown,
  chatState,
  firstLoop,
  freezeOrder,
  loopTitle,
  matchingOthers,
  mostUrgent,
  orderProjects,
  pinnedToTop,
  projectCollapsed,
  projectView,
  rowMenuPlace,
  sortedChats,
  splitOthers,
  visibleSlice,
  workspaceBranchText,
  workspaceRow,
  workspaceSelected,
  workspaceTitle,
} from './sidebar';

const root: Workspace = { id: 'main', name: 'main', branch: 'main' };
const ws: Workspace = { id: 'w1', name: 'feature', branch: 'lumo/feature' };

describe('sidebar', () => {
  test.each([
    [{ id: 'a', status: 'running' }, { a: true }, 'needs'],
    [{ id: 'a', status: 'running' }, {}, 'running'],
    [{ id: 'a', status: 'error' }, {}, 'error'],
    [{ id: 'a', ended_at: 10, seen_at: 5 }, {}, 'ready'],
    [{ id: 'a', ended_at: 10 }, {}, 'ready'],
    [{ id: 'a', ended_at: 10, seen_at: 10 }, {}, 'idle'],
  ] as const)('chat %o with needs %o is %s', (chat, needs, state) => {
    expect(chatState(chat as Session, needs)).toBe(state);
  });

  test('the most urgent state wins; all idle is idle', () => {
    expect(mostUrgent(['idle', 'ready', 'needs', 'running'])).toBe('needs');
    expect(mostUrgent(['idle', 'idle'])).toBe('idle');
    expect(mostUrgent([])).toBe('idle');
  });

  test.each([
    [null, ''],
    [1_000_000 - 10_000, 'now'],
    [1_000_000 - 5 * 60_000, '5m'],
    [1_000_000 - 3 * 3_600_000, '3h'],
    [1_000_000 - 50 * 3_600_000, '2d'],
  ])('age of %s', (time, text) => expect(ageText(time, 1_000_000)).toBe(text));

  test('import-listed chats belong to no workspace; rows, states, titles and branch texts', () => {
    const archivedWs: Workspace = { id: 'w2', name: 'old', branch: 'lumo/old', state: 'archived' };
    const chats: Session[] = [
      { id: 'a', title: 'Fix it', workspace_id: 'w1', last_sent: 5, status: 'running' },
      { id: 'b', title: '', workspace_id: 'w1', last_sent: 9 },
      { id: 'c', title: 'imported', imported: true, hidden: true, last_sent: 99 },
      { id: 'd', title: 'root chat', last_sent: 1, ended_at: 3 },
      { id: 'e', title: 'archived', workspace_id: 'w1', last_sent: 50, archived: true },
      { id: 'f', title: 'in the old one', workspace_id: 'w2', last_sent: 2 },
      { id: 'g', title: 'tie', workspace_id: 'w1', last_sent: 9 },
      { id: 'h', title: 'gone workspace', workspace_id: 'w9', last_sent: 70 },
    ];
    const view = projectView([root, ws, archivedWs], chats, { d: true });
    expect(view.workspaces.map((row) => row.ws.id)).toEqual(['w1', 'main']);
    const [w1, main] = view.workspaces;
    expect(sortedChats(w1!).map((c) => c.id)).toEqual(['b', 'g', 'a']);
    expect(w1!.latest?.id).toBe('b');
    expect([w1!.state, main!.state, view.state]).toEqual(['running', 'needs', 'needs']);
    expect(view.activity).toBe(70);
    expect(view.others.map((c) => c.id)).toEqual(['c']);
    expect(view.archivedChats.map((c) => c.id)).toEqual(['e']);
    expect(workspaceRow(view, 'w2')?.latest?.id).toBe('f');
    expect(workspaceTitle(ws, w1!.latest)).toBe('New session');
    expect(workspaceTitle(root, undefined)).toBe('root');
    expect(workspaceBranchText(root, { git: false })).toBe('root · no git');
    expect(workspaceBranchText({ ...root, branch: '' }, { git: true })).toBe('root · detached');
    expect(workspaceBranchText({ ...ws, state: 'creating' })).toBe('getting ready…');
  });

  test('projects order by their latest live chat; the frozen order keeps places and puts new items first', () => {
    const chats: Record<string, Session[]> = {
      '/a': [{ id: '1', last_sent: 5 }],
      '/b': [
        { id: '2', last_sent: 10 },
        { id: '3', last_sent: 50, archived: true },
      ],
      '/c': [],
    };
    const projects = ['/a', '/b', '/c'].map((folder) => ({ folder, name: folder }));
    const activity = (folder: string): number => projectView([root], chats[folder]!, {}).activity;
    expect(orderProjects(projects, activity).map((p) => p.folder)).toEqual(['/b', '/a', '/c']);
    expect(freezeOrder(['x', 'b', 'a'], (s) => s, ['a', 'b'])).toEqual(['x', 'a', 'b']);
  });

  test('a workspace of 25 chats shows 10, then 20, and always the open one', () => {
    const items = Array.from({ length: 25 }, (_, i) => i);
    expect(visibleSlice(items, 10).remaining).toBe(15);
    expect(visibleSlice(items, 20).remaining).toBe(5);
    expect(visibleSlice(items, 10, (i) => i === 22).items.at(-1)).toBe(22);
  });

  test('a row menu shows whole: below the pointer when it fits, else above it, inside the window', () => {
    const window = { width: 1280, height: 800 };
    const menu = { width: 220, height: 290 };
    // Pointer x, y and the menu's corner x, y.
    const cases: [number, number, number, number][] = [
      [40, 260, 40, 260],
      // Just fits above the bottom margin.
      [40, 502, 40, 502],
      [40, 503, 40, 213],
      [40, 650, 40, 360],
      [1200, 100, 1052, 100],
      [2, 2, 8, 2],
    ];
    for (const [x, y, left, top] of cases) expect(rowMenuPlace({ x, y }, menu, window)).toEqual({ x: left, y: top });
    // Below a button: right edges meet, 4 px under it; upwards, 30 px more so it clears the button.
    const buttons: [number, number, number, number][] = [
      [300, 100, 80, 104],
      [300, 498, 80, 502],
      [300, 499, 80, 183],
      [100, 100, 8, 104],
    ];
    for (const [x, y, left, top] of buttons)
      expect(rowMenuPlace({ x, y, button: true }, menu, window)).toEqual({ x: left, y: top });
    // Too tall for either side: from the top margin.
    const tall = { width: 220, height: 600 };
    expect(rowMenuPlace({ x: 40, y: 250 }, tall, { width: 1280, height: 500 })).toEqual({ x: 40, y: 8 });
  });

  test('the other chats a filter keeps: title or agent id, ignoring case and the ends of the text', () => {
    const chats: Session[] = [
      { id: 'a1b2-c3', title: 'Fix the Parser' },
      { id: 'ffee-99', title: null },
      { id: 'x-parser', title: 'Docs' },
    ];
    const cases: [string, string[]][] = [
      ['', ['a1b2-c3', 'ffee-99', 'x-parser']],
      ['  parser ', ['a1b2-c3', 'x-parser']],
      ['FFEE', ['ffee-99']],
      ['nothing', []],
    ];
    for (const [filter, ids] of cases) expect(matchingOthers(chats, filter).map((c) => c.id)).toEqual(ids);
  });

  test('pinned chats and workspaces: to the top of all projects, or at the head of their project, by pinned_at', () => {
    const wsList: Workspace[] = [
      root,
      ws,
      { id: 'w2', name: 'top one', branch: 'b2', pinned: 'top', pinned_at: 30 },
      { id: 'w3', name: 'in project late', branch: 'b3', pinned: 'project', pinned_at: 20 },
      { id: 'w4', name: 'in project early', branch: 'b4', pinned: 'project', pinned_at: 10 },
      { id: 'w5', name: 'archived top', branch: 'b5', pinned: 'top', pinned_at: 1, state: 'archived' },
    ];
    const chats: Session[] = [
      { id: 'a', workspace_id: 'w1', last_sent: 50, pinned: 'project', pinned_at: 40 },
      { id: 'b', last_sent: 60, pinned: 'top', pinned_at: 5 },
      { id: 'c', workspace_id: 'w1', last_sent: 70, pinned: 'project', pinned_at: 15 },
      { id: 'd', workspace_id: 'w1', last_sent: 80, pinned: 'top', pinned_at: 5, archived: true },
      { id: 'e', imported: true, hidden: true, pinned: 'top', pinned_at: 2 },
      { id: 'f', workspace_id: 'w3', last_sent: 90 },
    ];
    const view = projectView(wsList, chats, {});
    // Pinned in the project first, by pinned_at; then the rest by activity; top-pinned and archived not at all.
    expect(view.workspaces.map((row) => row.ws.id)).toEqual(['w4', 'w3', 'w1', 'main']);
    expect(view.projectChats.map((c) => c.id)).toEqual(['c', 'a']);
    // A pinned chat still stands for its workspace.
    expect(workspaceRow(view, 'w1')?.latest?.id).toBe('c');
    const other = projectView([root], [{ id: 'x', pinned: 'top', pinned_at: 20 }], {});
    const views: Record<string, typeof view> = { '/p': view, '/q': other };
    const top = pinnedToTop(['/p', '/q'], (folder) => views[folder]!);
    expect(
      top.map((item) =>
        item.kind === 'ws' ? `${item.folder} ws ${item.row.ws.id}` : `${item.folder} ${item.chat.id}`,
      ),
    ).toEqual(['/p b', '/q x', '/p ws w2']);
  });

  test('the recent chats listed for import: updated within 7 days, newest first, at most 10; the rest behind the toggle', () => {
    const day = 24 * 3_600_000;
    const now = 100 * day;
    const recent = (n: number, updated: number): Session => ({
      id: `r${n}`,
      imported: true,
      hidden: true,
      updated,
      last_sent: n,
    });
    const cases: [string, Session[], string[], string[]][] = [
      ['none recent', [recent(1, now - 8 * day), recent(2, now - 30 * day)], [], ['r1', 'r2']],
      [
        'recent ones newest updated first, exactly 7 days still recent',
        [recent(1, now - 7 * day), recent(2, now - 7 * day - 1), recent(3, now - 1000), recent(4, undefined as never)],
        ['r3', 'r1'],
        ['r2', 'r4'],
      ],
      [
        'at most 10, the older recent ones join the rest',
        Array.from({ length: 12 }, (_, i) => recent(i, now - (i + 1) * 1000)),
        ['r0', 'r1', 'r2', 'r3', 'r4', 'r5', 'r6', 'r7', 'r8', 'r9'],
        ['r10', 'r11'],
      ],
    ];
    for (const [what, chats, shown, rest] of cases) {
      const split = splitOthers(chats, now);
      expect([split.recent.map((c) => c.id), split.rest.map((c) => c.id)], what).toEqual([shown, rest]);
    }
  });

  test('archived chats and the other chats come newest first', () => {
    const view = projectView(
      [root],
      [
        { id: 'a', archived: true, last_sent: 1 },
        { id: 'b', archived: true, last_sent: 9 },
        { id: 'c', imported: true, hidden: true, created: 3 },
        { id: 'd', imported: true, hidden: true, last_sent: 7 },
      ],
      {},
    );
    expect(view.archivedChats.map((c) => c.id)).toEqual(['b', 'a']);
    expect(view.others.map((c) => c.id)).toEqual(['d', 'c']);
  });

  test("a loop mark's title names the interval in days, hours or minutes", () => {
    const cases: [number, string][] = [
      [86_400_000, 'Repeats every 1 day: check'],
      [3 * 86_400_000, 'Repeats every 3 days: check'],
      [7_200_000, 'Repeats every 2 h: check'],
      [90 * 60_000, 'Repeats every 90 min: check'],
      [5 * 60_000 + 29_000, 'Repeats every 5 min: check'],
    ];
    for (const [every, title] of cases)
      expect(loopTitle({ folder: '/p', sid: 'a', prompt: 'check', every_ms: every })).toBe(title);
    const loops = { b: { folder: '/p', sid: 'b', prompt: 'x', every_ms: 60_000 } };
    expect(firstLoop([{ id: 'a' }, { id: 'b' }], loops)?.sid).toBe('b');
    expect(firstLoop([{ id: 'a' }], loops)).toBeUndefined();
  });

  test("the open chat opens its project and workspace list once; the user's choice under it holds", () => {
    // Choice, the row holds the open chat, the open chat, and how many show.
    const lists: [{ shown: number; sid: string | null } | undefined, boolean, string | null, number][] = [
      [undefined, false, 'a', 0],
      [undefined, true, 'a', 10],
      [{ shown: 0, sid: 'a' }, true, 'a', 0],
      [{ shown: 0, sid: 'a' }, true, 'b', 10],
      [{ shown: 20, sid: 'x' }, true, 'b', 20],
      [{ shown: 20, sid: 'x' }, false, 'b', 20],
    ];
    for (const [choice, holds, sid, shown] of lists) expect(chatsShown(choice, holds, sid)).toBe(shown);
    const projects: [{ on: boolean; sid: string | null } | undefined, boolean, string | null, boolean][] = [
      [{ on: true, sid: null }, false, 'a', true],
      [{ on: true, sid: null }, true, 'a', false],
      [{ on: true, sid: 'a' }, true, 'a', true],
      [undefined, false, null, false],
    ];
    for (const [choice, holds, sid, shut] of projects) expect(projectCollapsed(choice, holds, sid)).toBe(shut);
  });

  test('a workspace row is selected for its open chat unless that chat shows by itself', () => {
    const row = projectView(
      [root],
      [
        { id: 'a', last_sent: 2 },
        { id: 'p', last_sent: 1, pinned: 'project' },
      ],
      {},
    ).workspaces[0]!;
    const cases: [string | null, number, boolean][] = [
      ['a', 0, true],
      ['a', 10, false],
      ['p', 0, false],
      ['zz', 0, false],
      [null, 0, false],
    ];
    for (const [sid, opened, selected] of cases)
      expect(workspaceSelected(row, sid, opened), `${sid} ${opened}`).toBe(selected);
  });
});
