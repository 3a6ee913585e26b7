import { describe, expect, it } from 'vitest';
import {
  closeFileTab,
  fileTabsKey,
  fileTabsText,
  keepFileTab,
  kNoTabs,
  openFileTab,
  readFileTabs,
  removeUnder,
  renameUnder,
  replaceOpenTab,
  type WorkspaceTabs,
} from './fileTabs';

const ws = (on: string | null, ...tabs: (string | [string, true])[]): WorkspaceTabs => ({
  tabs: tabs.map((t) => (Array.isArray(t) ? { path: t[0], preview: true } : { path: t, preview: false })),
  on,
});

describe('opening files', () => {
  it('leaves one preview tab showing the last of three files opened without keeping them', () => {
    let tabs = kNoTabs;
    for (const path of ['a.ts', 'b.ts', 'c.ts']) tabs = openFileTab(tabs, path, false);
    expect(tabs).toEqual(ws('c.ts', ['c.ts', true]));
  });

  it('appends a kept file, opens a file that has a tab, and keeping it turns its preview off', () => {
    let tabs = openFileTab(kNoTabs, 'a.ts', true);
    tabs = openFileTab(tabs, 'b.ts', false);
    expect(tabs).toEqual(ws('b.ts', 'a.ts', ['b.ts', true]));
    expect(openFileTab(tabs, 'a.ts', false)).toEqual(ws('a.ts', 'a.ts', ['b.ts', true]));
    expect(openFileTab(tabs, 'b.ts', true)).toEqual(ws('b.ts', 'a.ts', 'b.ts'));
    expect(keepFileTab(tabs, 'b.ts')).toEqual(ws('b.ts', 'a.ts', 'b.ts'));
    // With no preview tab, a file opened without keeping it gets a new one.
    expect(openFileTab(ws('a.ts', 'a.ts'), 'c.ts', false)).toEqual(ws('c.ts', 'a.ts', ['c.ts', true]));
  });
});

describe('closing file tabs', () => {
  it.each([
    ['the open tab between two: its left neighbour', ws('b', 'a', 'b', 'c'), 'b', 'a'],
    ['the open first tab: its right neighbour', ws('a', 'a', 'b'), 'a', 'b'],
    ['the only tab: none', ws('a', 'a'), 'a', null],
    ['another tab: the open one stays', ws('c', 'a', 'b', 'c'), 'a', 'c'],
  ] as const)('closing %s', (_, tabs, path, on) => {
    expect(closeFileTab(tabs, path).on).toBe(on);
  });

  it('moves the tabs under a renamed folder and closes those under a deleted path', () => {
    const tabs = ws('src/a.ts', 'src/a.ts', 'src2/b.ts', 'src/x/c.ts');
    expect(renameUnder(tabs, 'src', 'lib')).toEqual(ws('lib/a.ts', 'lib/a.ts', 'src2/b.ts', 'lib/x/c.ts'));
    expect(removeUnder(tabs, 'src')).toEqual(ws('src2/b.ts', 'src2/b.ts'));
  });

  it("puts the next changed file in the open tab's place", () => {
    expect(replaceOpenTab(ws('a', 'a', 'b'), 'c')).toEqual(ws('c', 'c', 'b'));
    // A file that has a tab of its own leaves it for the open tab's place.
    expect(replaceOpenTab(ws('a', 'a', 'b'), 'b')).toEqual(ws('b', 'b'));
  });
});

describe('the stored tabs', () => {
  const key = fileTabsKey('/p', null);

  it('keys a workspace by its folder and id, a missing id being main', () => {
    expect(key).toBe('/p\0main');
    expect(fileTabsKey('/p', 'ws1')).toBe('/p\0ws1');
  });

  it('reads back what it stored, and stores no workspace without tabs', () => {
    const all = { [key]: ws('a', 'a', ['b', true]), '/p\0ws1': kNoTabs };
    const text = fileTabsText(all);
    expect(JSON.parse(text)).toEqual({ [key]: all[key] });
    expect(readFileTabs(text)).toEqual({ [key]: all[key] });
  });

  it.each([
    ['text that is no JSON', '{not json', {}],
    ['nothing stored', null, {}],
    ['a list', '[]', {}],
    [
      'an open tab not among the tabs',
      JSON.stringify({ k: { tabs: [{ path: 'a' }], on: 'gone' } }),
      { k: ws(null, 'a') },
    ],
    [
      'two preview tabs',
      JSON.stringify({
        k: {
          tabs: [
            { path: 'a', preview: true },
            { path: 'b', preview: true },
          ],
          on: 'b',
        },
      }),
      { k: ws('b', ['a', true], 'b') },
    ],
  ] as const)('reads %s as it can', (_, text, want) => {
    expect(readFileTabs(text)).toEqual(want);
  });
});
