import { describe, expect, it } from 'vitest';
import {
  absolutePath,
  changeBadge,
  changedFolders,
  checkName,
  filterFiles,
  kBusyNote,
  kFilterLimit,
  kPlainNameError,
  menuItems,
  menuPlace,
  trashQuestion,
  treeRows,
  workspaceBusy,
  type MenuItem,
  type TreeEntry,
} from './filesPanel';

const dir = (path: string): TreeEntry => ({ name: path.slice(path.lastIndexOf('/') + 1), path, dir: true });
const file = (path: string): TreeEntry => ({ name: path.slice(path.lastIndexOf('/') + 1), path, dir: false });

describe('the change badge and the changed folders', () => {
  it.each([
    [
      { path: 'n.txt', status: '??', committed: false },
      { letters: 'A', pending: true },
    ],
    [
      { path: 'm.txt', status: 'M', committed: true },
      { letters: 'M', pending: false },
    ],
    [
      { path: 'r.txt', status: 'R', committed: false },
      { letters: 'R', pending: true },
    ],
    [
      { path: 'x.txt', status: 'D' },
      { letters: 'D', pending: true },
    ],
  ])('%o shows %o', (change, badge) => {
    expect(changeBadge(change)).toEqual(badge);
  });

  it('gives no badge to an unchanged file, and marks every folder above a changed one', () => {
    expect(changeBadge(undefined)).toBeNull();
    expect([...changedFolders([{ path: 'a/b/c.txt' }, { path: 'top.txt' }, { path: 'a/d.txt' }])].sort()).toEqual([
      'a',
      'a/b',
    ]);
  });
});

describe('the rows of the tree', () => {
  const entries = {
    '': [dir('a'), dir('b'), file('top.txt')],
    a: [file('a/one.txt')],
    b: [file('b/two.txt')],
  };
  const shown = (rows: ReturnType<typeof treeRows>) =>
    rows.map((r) => `${r.depth}:${r.kind === 'entry' ? r.entry.path : `<${r.naming.mode}>`}`);

  it('shows the children of expanded folders only, one level deeper', () => {
    expect(shown(treeRows(entries, new Set(['a']), null))).toEqual(['0:a', '1:a/one.txt', '0:b', '0:top.txt']);
  });

  it("puts a new entry's naming row first in its folder, and a rename's in place of its entry", () => {
    expect(shown(treeRows(entries, new Set(['a']), { mode: 'file', dir: 'a' }))).toEqual([
      '0:a',
      '1:<file>',
      '1:a/one.txt',
      '0:b',
      '0:top.txt',
    ]);
    expect(shown(treeRows(entries, new Set(), { mode: 'folder', dir: '' }))[0]).toBe('0:<folder>');
    expect(shown(treeRows(entries, new Set(), { mode: 'rename', entry: file('top.txt') }))).toEqual([
      '0:a',
      '0:b',
      '0:<rename>',
    ]);
  });
});

describe('the filter', () => {
  it('lists the files whose name holds the text first, then shorter paths, ignoring case', () => {
    const files = ['docs/readme-notes/x.md', 'src/App.ts', 'app/main.ts', 'lib/apple.ts', 'z.txt'];
    expect(filterFiles(files, '  APP ')).toEqual(['src/App.ts', 'lib/apple.ts', 'app/main.ts']);
    expect(filterFiles(files, '   ')).toEqual([]);
  });

  it('lists at most its limit', () => {
    const files = Array.from({ length: kFilterLimit + 50 }, (_, i) => `f${i}.txt`);
    expect(filterFiles(files, 'f')).toHaveLength(kFilterLimit);
  });
});

describe('a typed name', () => {
  it.each([
    ['  ', false, null],
    ['c.txt', true, { name: 'c.txt' }],
    [' c.txt ', false, { name: 'c.txt' }],
    ['x/c.txt', false, { name: 'x/c.txt' }],
    ['x/c.txt', true, { error: kPlainNameError }],
    ['x\\c.txt', true, { error: kPlainNameError }],
    ['..', false, { error: kPlainNameError }],
    ['.', true, { error: kPlainNameError }],
  ])('%j (rename: %s) gives %o', (text, rename, result) => {
    expect(checkName(text, rename)).toEqual(result);
  });
});

describe('the menu', () => {
  const labels = (items: MenuItem[]) =>
    items.map((i) => (i.kind === 'item' ? `${i.label}${i.disabled ? ' (off)' : ''}` : i.kind === 'sep' ? '—' : i.text));

  it('offers what fits the target', () => {
    expect(labels(menuItems(null, false, 'Show in Files'))).toEqual(['New file', 'New folder', 'Show in Files']);
    expect(labels(menuItems(dir('a'), false, 'Show in Files'))).toEqual([
      'New file here',
      'New folder here',
      'Show in Files',
      'Copy path',
      'Copy relative path',
      '—',
      'Rename',
      'Delete…',
    ]);
    expect(labels(menuItems(file('a.txt'), false, 'Show in Files'))[0]).toBe('Show in Files');
  });

  it('while the agent works, notes it first and turns off only what changes files', () => {
    expect(labels(menuItems(dir('a'), true, 'Show in Files'))).toEqual([
      kBusyNote,
      'New file here (off)',
      'New folder here (off)',
      'Show in Files',
      'Copy path',
      'Copy relative path',
      '—',
      'Rename (off)',
      'Delete… (off)',
    ]);
  });

  it.each([
    [
      { x: 50, y: 60 },
      { width: 400, height: 700 },
      { x: 50, y: 60 },
    ],
    [
      { x: 390, y: 690 },
      { width: 400, height: 700 },
      { x: 204, y: 440 },
    ],
    [
      { x: -5, y: 1 },
      { width: 400, height: 700 },
      { x: 4, y: 4 },
    ],
    [{ x: 300, y: 300 }, null, { x: 124, y: 140 }],
    [
      { x: 300, y: 300 },
      { width: 0, height: 0 },
      { x: 124, y: 140 },
    ],
  ])('opens at %o in a panel of %o at %o', (at, panel, place) => {
    expect(menuPlace(at, panel)).toEqual(place);
  });
});

describe('paths and questions', () => {
  it.each([
    ['/home/u/shop', 'src/app.ts', '/home/u/shop/src/app.ts'],
    ['/home/u/shop/', 'a.txt', '/home/u/shop/a.txt'],
    ['C:\\work\\shop', 'src/app.ts', 'C:\\work\\shop\\src\\app.ts'],
    ['/home/u/shop', '', '/home/u/shop'],
  ])('%s joined with %s is %s', (root, path, full) => {
    expect(absolutePath(root, path)).toBe(full);
  });

  it('asks before a file or a folder goes to the bin', () => {
    expect(trashQuestion('a/b.txt', false, 'the Recycle Bin')).toBe(
      'Move "a/b.txt" to the Recycle Bin? You can put it back from the Recycle Bin.',
    );
    expect(trashQuestion('a', true, 'the Trash')).toBe(
      'Move "a" to the Trash? Everything inside it goes too. You can put it back from the Trash.',
    );
  });

  it('counts a workspace busy while one of its chats runs, the root for chats without one', () => {
    const chats = [
      { workspace_id: 'ws1', status: 'idle' },
      { workspace_id: null, status: 'running' },
    ];
    expect(workspaceBusy(chats, 'main')).toBe(true);
    expect(workspaceBusy(chats, 'ws1')).toBe(false);
  });
});
