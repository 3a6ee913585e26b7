import { describe, expect, it } from 'vitest';

import {
  bodyNote,
  changePosition,
  commentAddedNote,
  commentLine,
  draftWithComment,
  editorLanguage,
  fileKind,
  previewKind,
  showChangesAtFirst,
  showsData,
  sizeLabel,
  splitPath,
  steppedFile,
} from './fileView';

describe('kinds and languages by extension', () => {
  it.each([
    ['docs/README.md', 'md', 'md', false],
    ['notes.MARKDOWN', 'md', 'md', false],
    ['logo.SVG', 'image', 'svg', false],
    ['shot.png', 'image', null, true],
    ['a/b.c/photo.JpeG', 'image', null, true],
    ['manual.pdf', 'pdf', null, true],
    ['Makefile', 'text', null, false],
    ['dir.png/file', 'text', null, false],
    ['.gitignore', 'text', null, false],
  ])('%s is %s', (path, kind, preview, data) => {
    expect(fileKind(path)).toBe(kind);
    expect(previewKind(path)).toBe(preview);
    expect(showsData(path)).toBe(data);
  });

  it.each([
    ['a.jsx', { name: 'javascript', jsx: true, typescript: false }],
    ['a.cjs', { name: 'javascript', jsx: true, typescript: false }],
    ['a.mts', { name: 'javascript', jsx: false, typescript: true }],
    ['a.TSX', { name: 'javascript', jsx: true, typescript: true }],
    ['App.svelte', { name: 'html' }],
    ['a.less', { name: 'css' }],
    ['Cargo.toml', { name: 'toml' }],
    ['run.zsh', { name: 'shell' }],
    ['ci.yml', { name: 'yaml' }],
    ['main.rs', { name: 'rust' }],
    ['notes.txt', { name: 'plain' }],
    ['README', { name: 'plain' }],
  ])('%s is edited as %o', (path, language) => {
    expect(editorLanguage(path)).toEqual(language);
  });
});

describe('the first state of "Show changes"', () => {
  it.each([
    [{ base: 'a\nb\n', current: 'a\nc\n' }, true],
    [{ base: 'a\r\nb\r\n', current: 'a\nb\n' }, false],
    [{ base: 'a\nb', current: 'a\r\nb' }, false],
    [{ base: null, current: 'new\n' }, false],
    [{ base: 'gone\n', current: null }, false],
    [{ base: 'same', current: 'same' }, false],
  ])('%o → %s', (record, on) => {
    expect(showChangesAtFirst(record)).toBe(on);
  });
});

describe('the header and body texts', () => {
  it.each([
    [0, '1 KB'],
    [300, '1 KB'],
    [1536, '2 KB'],
    [1024 * 1024 - 1, '1024 KB'],
    [1024 * 1024, '1.0 MB'],
    [20 * 1024 * 1024 + 100_000, '20.1 MB'],
  ])('%i bytes read %s', (bytes, label) => {
    expect(sizeLabel(bytes)).toBe(label);
  });

  it('splits the folder part from the name', () => {
    expect(splitPath('src/lib/a.ts')).toEqual({ dir: 'src/lib/', name: 'a.ts' });
    expect(splitPath('a.ts')).toEqual({ dir: '', name: 'a.ts' });
  });

  it.each([
    ['big.txt', { current: null, too_large: true }, null, 'Larger than 1 MB — not opened here.'],
    ['a.bin', { current: null, binary: true }, null, 'Binary file — not shown.'],
    ['old.ts', { current: null, base: 'x' }, null, 'Deleted on this branch.'],
    ['a.ts', { current: 'x' }, null, null],
    ['big.png', { binary: true }, { too_large: true, bytes: 0 }, 'Larger than 15 MB — not shown here.'],
    ['gone.png', { binary: true }, { url: null, bytes: 0 }, 'Deleted on this branch.'],
    ['a.png', { binary: true }, null, 'Loading…'],
    ['a.png', { binary: true }, { url: 'data:image/png;base64,AA', bytes: 1 }, null],
    ['big.svg', { current: null, too_large: true }, null, 'Larger than 1 MB — not opened here.'],
  ])('%s with %o and %o says %s', (path, record, data, note) => {
    expect(bodyNote(path, record, data)).toBe(note);
  });
});

describe('comments', () => {
  it('words one line and a range, for the draft and for the note', () => {
    expect(commentLine('src/a.ts', 3, 3, 'rename it')).toBe('src/a.ts line 3: rename it');
    expect(commentLine('src/a.ts', 4, 9, 'split this')).toBe('src/a.ts lines 4–9: split this');
    expect(commentAddedNote(4, 9)).toBe('Added to your message — lines 4–9. Add more, then send them together.');
    expect(commentAddedNote(2, 2)).toBe('Added to your message — line 2. Add more, then send them together.');
  });

  it.each([
    ['', 'a.ts line 1: x'],
    ['  \n', 'a.ts line 1: x'],
    ['Please look:', 'Please look:\na.ts line 1: x'],
    ['b.ts line 2: y\n\n', 'b.ts line 2: y\na.ts line 1: x'],
  ])('a draft %j gets the comment on a line of its own', (draft, next) => {
    expect(draftWithComment(draft, 'a.ts line 1: x')).toBe(next);
  });
});

describe('stepping through the changed files', () => {
  const paths = ['a', 'b', 'c'];
  it.each([
    ['a', 1, 'b'],
    ['c', 1, 'a'],
    ['a', -1, 'c'],
    ['zz', 1, 'a'],
    ['zz', -1, 'c'],
  ] as const)('from %s by %i goes to %s', (from, direction, to) => {
    expect(steppedFile(paths, from, direction)).toBe(to);
  });

  it('has nowhere to go with one changed file, and no position outside the list', () => {
    expect(steppedFile(['a'], 'a', 1)).toBeNull();
    expect(changePosition(paths, 'b')).toBe('2 / 3');
    expect(changePosition(paths, 'zz')).toBeNull();
  });
});
