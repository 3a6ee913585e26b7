// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { chatMarkdown, saveExport } from './chatExportActions';

afterEach(() => useBridge(null));

const meta = {
  title: 'Long chat',
  project: 'app',
  workspace: '',
  branch: '',
  agent: 'Claude Code',
  model: '',
  created: 1,
  updated: 1,
  folder: '/p',
  cwd: '/p',
  home: '/home/me',
};

describe('exporting a chat', () => {
  it('reads a long chat page by page', async () => {
    const calls: Record<string, unknown>[] = [];
    const { client } = fakeCore((cmd, args) => {
      if (cmd !== 'chat_export_rows') return null;
      calls.push(args);
      if (args.from === undefined) return { meta, rows: [{ kind: 'user', ts: 1, text: 'first page' }], next: 40 };
      return { meta, rows: [{ kind: 'agent', ts: 2, text: 'second page' }], next: null };
    });
    useBridge(client);
    const md = await chatMarkdown('/p', 's1');
    expect(calls).toEqual([
      { folder: '/p', sid: 's1' },
      { folder: '/p', sid: 's1', from: 40 },
    ]);
    expect(md).toContain('first page');
    expect(md).toContain('second page');
  });

  it('sends a long document in parts, never parting a surrogate pair', async () => {
    const parts: Record<string, unknown>[] = [];
    const { client } = fakeCore((cmd, args) => {
      if (cmd === 'chat_export_save') parts.push(args);
      return null;
    });
    useBridge(client);
    await saveExport('/d/chat.md', 'ab😀cd', 3);
    expect(parts).toEqual([
      { path: '/d/chat.md', body: 'ab', more: true },
      { path: '/d/chat.md', body: '😀c', continues: true, more: true },
      { path: '/d/chat.md', body: 'd', continues: true },
    ]);
    parts.length = 0;
    await saveExport('/d/chat.md', 'short');
    expect(parts).toEqual([{ path: '/d/chat.md', body: 'short' }]);
  });
});
