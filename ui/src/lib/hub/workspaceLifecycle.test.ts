import { expect, test } from 'vitest';
import type { Workspace } from './records';
import {
  archiveMergedNote,
  archiveMergedQuestion,
  archiveQuestion,
  deleteQuestion,
  lifecycleTitle,
  mergedToArchive,
  offersArchiveMerged,
} from './workspaceLifecycle';

const ws: Workspace = { id: 'w1', name: 'brave-fox', branch: 'lumo/brave-fox' };

test('the questions before a workspace is archived or deleted', () => {
  const chat = { id: 'a', title: 'Fix login' };
  expect(lifecycleTitle(ws, chat)).toBe('Fix login');
  expect(lifecycleTitle(ws, { id: 'a' })).toBe('New session');
  expect(lifecycleTitle({ ...ws, naming: true }, undefined)).toBe('new chat');
  expect(lifecycleTitle(ws, { id: 'a' }, false)).toBe('brave-fox');
  expect(lifecycleTitle({ ...ws, naming: true }, undefined, false)).toBe('brave-fox');
  expect(archiveQuestion('Fix login', ws)).toBe(
    'Archive "Fix login" (lumo/brave-fox)? Files are snapshotted and the worktree removed; you can restore it later.',
  );
  const cases: [Workspace, number, boolean, string][] = [
    [
      ws,
      1,
      false,
      `Delete "Fix login" (lumo/brave-fox)? Its folder, branch and chat are removed — changes not pushed are lost. This can't be undone.`,
    ],
    [
      ws,
      3,
      true,
      `Delete "Fix login" (lumo/brave-fox)? Its folder, branch and 3 chats are removed — changes not pushed are lost. The agent working there is stopped. This can't be undone.`,
    ],
    [
      { ...ws, state: 'archived' },
      1,
      false,
      `Delete the archived workspace "Fix login"? Its branch lumo/brave-fox, its saved files and its chats are removed. This can't be undone.`,
    ],
  ];
  for (const [w, chats, running, text] of cases) expect(deleteQuestion(w, chat, chats, running)).toBe(text);
  expect(deleteQuestion(ws, undefined, 0, false)).toContain('"brave-fox"');
});

test('archiving merged workspaces: which are offered and taken, the question and the note', () => {
  const rows = [
    { ws: { id: 'main', name: 'main', branch: 'main', merged: { pr: 1, open: true } } },
    { ws: { ...ws, merged: { pr: 2, open: true } } },
    { ws: { ...ws, id: 'w2', merged: { pr: 3, open: false } } },
    { ws: { ...ws, id: 'w3', state: 'archived', merged: { pr: 4, open: true } } },
    { ws: { ...ws, id: 'w4' } },
  ];
  expect(mergedToArchive(rows).map((row) => row.ws.id)).toEqual(['w1']);
  expect(offersArchiveMerged(rows)).toBe(true);
  expect(offersArchiveMerged([rows[0]!, rows[3]!, rows[4]!])).toBe(false);
  expect(archiveMergedQuestion(['Fix login'])).toBe(
    'Archive 1 merged workspace?\n• Fix login\n\nFiles are snapshotted and the worktrees removed; you can restore them later. One with changes after its merge is kept.',
  );
  expect(archiveMergedQuestion(['a', 'b']).split('\n').slice(0, 3)).toEqual([
    'Archive 2 merged workspaces?',
    '• a',
    '• b',
  ]);
  const notes: [Parameters<typeof archiveMergedNote>[0], string][] = [
    [
      { archived: ['a', 'b'], kept: [{ name: 'c', why: 'it has changes after its merge' }] },
      'Archived 2 · kept c — it has changes after its merge',
    ],
    [{ archived: [], kept: [{ name: 'c', why: 'busy' }] }, 'kept c — busy'],
    [{ archived: [], kept: [] }, 'Nothing to archive'],
  ];
  for (const [answer, note] of notes) expect(archiveMergedNote(answer)).toBe(note);
});
