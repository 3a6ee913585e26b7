import { describe, expect, it } from 'vitest';
import { mentionCandidates, mentionQuery, pickMention, rankMentions, textParts } from './mentions';

describe('mentions', () => {
  it.each([
    ['@', 1, 0, { start: 0, query: '' }],
    ['see @src/ma', 11, 0, { start: 4, query: 'src/ma' }],
    ['mail me at bob@example.com', 26, 0, null],
    ['@src main', 9, 0, null],
    ['@src', 4, 2, null],
    ['one @two three', 8, 0, { start: 4, query: 'two' }],
  ])('%j with the caret at %i (selection %i) opens %j', (text, caret, selection, expected) => {
    expect(mentionQuery(text, caret, selection)).toEqual(expected);
  });

  it('offers files and their folders, changed files first, then by score and shorter path', () => {
    const candidates = mentionCandidates(['src/main.ts', 'src/lib/util.ts', 'README.md']);
    expect(candidates).toEqual(['src/main.ts', 'src/lib/util.ts', 'README.md', 'src/', 'src/lib/']);
    const changed = new Set(['src/lib/util.ts']);
    expect(rankMentions(candidates, '', changed)).toEqual([
      'src/lib/util.ts',
      'src/',
      'README.md',
      'src/lib/',
      'src/main.ts',
    ]);
    expect(rankMentions(candidates, 'ma', changed)).toEqual(['src/main.ts']);
    expect(rankMentions(candidates, 'lib', new Set())).toEqual(['src/lib/', 'src/lib/util.ts']);
    expect(rankMentions(candidates, 'zzz', changed)).toEqual([]);
    expect(
      rankMentions(mentionCandidates(Array.from({ length: 80 }, (_, i) => `f${i}.ts`)), 'f', changed),
    ).toHaveLength(50);
  });

  it('inserts the path, quoting one with spaces, with one space after it', () => {
    expect(pickMention('see @ma', { start: 4, query: 'ma' }, 'src/main.ts')).toEqual({
      text: 'see @src/main.ts ',
      caret: 17,
    });
    expect(pickMention('@my f please', { start: 0, query: 'my' }, 'docs/my file.md').text).toBe(
      '@"docs/my file.md" f please',
    );
    expect(pickMention('@ma now', { start: 0, query: 'ma' }, 'src/main.ts')).toEqual({
      text: '@src/main.ts now',
      caret: 13,
    });
  });

  it('finds known mentions and a leading command in a message', () => {
    const known = new Set(['src/main.ts', 'src/', 'docs/my file.md']);
    const parts = textParts(
      '/review @src/main.ts, @src and @"docs/my file.md" but not a@src/main.ts or @nope',
      known,
      new Set(['review']),
    );
    expect(parts.filter((p) => p.kind !== 'text')).toEqual([
      { kind: 'command', text: '/review' },
      { kind: 'mention', text: '@src/main.ts', path: 'src/main.ts', folder: false },
      { kind: 'mention', text: '@src', path: 'src/', folder: true },
      { kind: 'mention', text: '@"docs/my file.md"', path: 'docs/my file.md', folder: false },
    ]);
    expect(parts.map((p) => p.text).join('')).toBe(
      '/review @src/main.ts, @src and @"docs/my file.md" but not a@src/main.ts or @nope',
    );
    expect(textParts('/unknown x', known, new Set(['review']))).toEqual([{ kind: 'text', text: '/unknown x' }]);
  });
});
