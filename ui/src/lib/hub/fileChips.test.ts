import { describe, expect, test } from 'vitest';
import { chipTitle, chipsOnTwoLines, fileChips, filesSummary, moreToggle } from './fileChips';

describe('the changed files’ chips', () => {
  test('sum up several files and title each', () => {
    const files = fileChips([
      { path: 'src/a.ts', status: 'M', added: 3, removed: 1 },
      { path: 'README.md', status: 'A', added: 10 },
      { status: 'D' },
      'junk',
    ]);
    expect(files.map((f) => f.path)).toEqual(['src/a.ts', 'README.md']);
    expect(filesSummary(files)).toBe('2 files · +13 −1');
    expect(filesSummary(files.slice(0, 1))).toBeNull();
    expect(chipTitle(files[1]!)).toBe('README.md +10 −0 — open');
    expect(fileChips(null)).toEqual([]);
  });

  test.each([
    [[0, 0, 0], 3],
    [[0, 0, 24, 24], 4],
    [[0, 0, 24, 24, 48, 48], 3],
    [[0, 0.4, 24.2, 48, 72], 2],
    [[0, 24, 48], 1],
    [[], 0],
  ])('chips at the tops %o show %i on two lines', (tops, shown) => {
    expect(chipsOnTwoLines(tops)).toBe(shown);
  });

  test('the toggle tells what it does', () => {
    expect(moreToggle(4, 9, false)).toEqual({ label: '+4 more', title: 'Show all 9 files' });
    expect(moreToggle(4, 9, true)).toEqual({ label: 'Show less', title: 'Show only two lines' });
  });
});
