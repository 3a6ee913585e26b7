import { describe, expect, it } from 'vitest';
import type { Session } from './records';
import { rootConflict } from './rootConflict';

const me: Session = { id: 'me', workspace_id: 'main', status: 'idle' };
const run = (id: string, extra: Partial<Session> = {}): Session => ({
  id,
  title: `Chat ${id}`,
  workspace_id: 'main',
  status: 'running',
  ...extra,
});

describe('rootConflict', () => {
  it.each<[string, Session | null, Session[], string | null, string | null]>([
    ['one other chat', me, [me, run('a')], '“Chat a” is working in root too — both edit the same files.', 'a'],
    [
      'several others, the first named',
      me,
      [run('a'), me, run('b'), run('c')],
      '“Chat a” and 2 more are working in root too — both edit the same files.',
      'a',
    ],
    [
      'an untitled chat',
      me,
      [run('a', { title: '' })],
      '“Another chat” is working in root too — both edit the same files.',
      'a',
    ],
    [
      'a missing workspace id is the root',
      { ...me, workspace_id: null },
      [run('a', { workspace_id: undefined })],
      '“Chat a” is working in root too — both edit the same files.',
      'a',
    ],
    ['others idle', me, [me, run('a', { status: 'idle' })], null, null],
    ['others in their own workspaces', me, [run('a', { workspace_id: 'w1' })], null, null],
    ['the open chat in a workspace of its own', { ...me, workspace_id: 'w1' }, [run('a')], null, null],
    ['the open chat itself running', { ...me, status: 'running' }, [{ ...me, status: 'running' }], null, null],
    ['no open chat', null, [run('a')], null, null],
  ])('%s', (_, active, chats, text, open) => {
    const note = rootConflict(active, chats);
    expect(note?.text ?? null).toBe(text);
    expect(note?.open ?? null).toBe(open);
  });
});
