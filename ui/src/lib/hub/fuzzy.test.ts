import { expect, test } from 'vitest';
import { rankPaths, scorePath } from './fuzzy';

test('names beat paths, which beat letters in order; no match scores nothing', () => {
  const paths = ['src/lib/hub/markdown.ts', 'docs/markdown-guide.md', 'src/main.ts', 'README.md', 'src/mark/down.ts'];
  expect(rankPaths(paths, 'markdown')).toEqual([
    'src/lib/hub/markdown.ts',
    'docs/markdown-guide.md',
    'src/mark/down.ts',
  ]);
  expect(scorePath('src/main.ts', 'xyz')).toBe(0);
  expect(scorePath('src/main.ts', '')).toBe(1);
  // A name that starts with the text goes before one that only contains it.
  expect(rankPaths(['a/xmain.ts', 'b/main.ts'], 'main')).toEqual(['b/main.ts', 'a/xmain.ts']);
  expect(rankPaths(paths, 'smt')[0]).toBe('src/main.ts');
  expect(
    rankPaths(
      Array.from({ length: 80 }, (_, i) => `f${i}.ts`),
      '',
    ),
  ).toHaveLength(50);
});
