import { describe, expect, it } from 'vitest';
import { kReleaseNotes } from './releaseNotes';
import { compareVersions, decisionAtStart, notesBetween, notesFromBundle, showDot, type ReleaseNote } from './whatsNew';

const notes: ReleaseNote[] = notesFromBundle(
  Object.fromEntries(
    Array.from({ length: 12 }, (_, i) => [`/src/release-notes/0.4.${170 + i}.md`, ` Notes of 0.4.${170 + i}\n`]),
  ),
);

describe('compareVersions', () => {
  it.each([
    ['v0.4.2-beta', '0.4.2', 0],
    ['0.4.10', '0.4.9', 1],
    ['0.4.9', '0.4.10', -1],
    [' 1.0.0+build ', '0.9.9', 1],
    ['0.4', '0.4.0', -1],
    ['nonsense', '0.0.1', -1],
    ['0.0.1', 'nonsense', 1],
    ['x', 'y', 0],
  ])('%s against %s', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

describe('the bundle', () => {
  it('keeps parsable versions with a body, newest first', () => {
    const loaded = notesFromBundle({
      '/src/release-notes/0.4.9.md': 'nine',
      '/src/release-notes/0.4.10.md': '  ten  ',
      '/src/release-notes/draft.md': 'not a version',
      '/src/release-notes/0.4.11.md': '   ',
    });
    expect(loaded).toEqual([
      { version: '0.4.10', body: 'ten' },
      { version: '0.4.9', body: 'nine' },
    ]);
  });

  it('holds a note for the running version', () => {
    expect(kReleaseNotes.some((note) => note.version === '0.4.178')).toBe(true);
  });
});

describe('notesBetween and the start decision', () => {
  it('after an update shows every version since the one seen, newest first', () => {
    const shown = notesBetween(notes, '0.4.175', '0.4.178');
    expect(shown.map((note) => note.version)).toEqual(['0.4.178', '0.4.177', '0.4.176']);
    expect(decisionAtStart(notes, '0.4.175', '0.4.178')).toBe('show');
    expect(notesBetween(notes, null, '0.4.171').map((note) => note.version)).toEqual(['0.4.171', '0.4.170']);
  });

  it.each([
    ['nothing seen', null, '0.4.178', 'mark'],
    ['seen is not a version', 'garbage', '0.4.178', 'mark'],
    ['seen is the running version', '0.4.178', '0.4.178', 'none'],
    ['seen is newer', '0.5.0', '0.4.178', 'none'],
    ['no notes in between', '0.4.190', '0.4.195', 'mark'],
  ] as const)('%s', (_name, seen, current, decision) => {
    expect(decisionAtStart(notes, seen, current)).toBe(decision);
  });
});

describe('showDot', () => {
  it.each([
    [null, '0.4.178', false],
    ['0.4.170', '0.4.178', true],
    ['0.4.178', '0.4.178', false],
    ['garbage', '0.4.178', false],
  ] as const)('seen %s, running %s', (seen, current, dot) => {
    expect(showDot(seen, current)).toBe(dot);
  });
});
