// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import {
  exportDoc,
  exportFileName,
  exportHtml,
  exportMarkdown,
  shortenPaths,
  withExportExtension,
  type ExportMeta,
} from './chatExport';
import type { Entry } from './transcript';

const at = (h: number, m: number): number => new Date(2026, 0, 5, h, m).getTime();

const meta: ExportMeta = {
  title: 'Fix the login',
  project: 'app',
  workspace: 'login-fix',
  branch: 'lumo/login-fix',
  agent: 'Claude Code',
  model: 'opus',
  created: at(9, 0),
  updated: at(9, 30),
  folder: '/home/ada/app',
  cwd: '/home/ada/.lumo/ws/login-fix',
  home: '/home/ada',
};

describe('chat export', () => {
  it('writes every kind of entry into the Markdown document', () => {
    const rows: Entry[] = [
      { kind: 'user', ts: at(9, 1), text: 'Fix /home/ada/app/src/login.ts please', attachments: ['/tmp/shot.png'] },
      { kind: 'thought', ts: at(9, 1), text: 'hmm' },
      { kind: 'tool', ts: at(9, 2), tool_kind: 'execute', text: 'npm test\nmore', status: 'failed' },
      {
        kind: 'tool',
        ts: at(9, 2),
        tool_kind: 'read',
        text: '/home/ada/.lumo/ws/login-fix/src/a.ts',
        status: 'completed',
      },
      { kind: 'tool', ts: at(9, 2), tool_kind: 'execute', text: 'python3 ~/.lumo/skill/lumo/lumo_tasks.py list' },
      { kind: 'tool', ts: at(9, 2), tool_kind: 'exitplanmode', text: 'plan' },
      { kind: 'tool', ts: at(9, 2), tool_kind: 'read', text: 'x', parent: 'sub1' },
      { kind: 'agent', ts: at(9, 3), text: 'Done.\nLUMO-SAY: fixed' },
      { kind: 'agent', ts: at(9, 3), text: 'Also this.' },
      {
        kind: 'files',
        ts: at(9, 3),
        files: [{ path: '/home/ada/.lumo/ws/login-fix/src/login.ts', added: 3, removed: 1 }],
      },
      {
        kind: 'question',
        ts: at(9, 4),
        question: { questions: [{ question: 'Which DB?' }, { question: 'Why?' }] },
        answer: {
          answers: [
            { selected: ['SQLite'], other: 'fast' },
            { selected: [], other: null },
          ],
        },
      },
      { kind: 'permission', ts: at(9, 5), text: 'Run rm', decision: 'denied' },
      { kind: 'error', ts: at(9, 6), text: 'Boom\ntrace' },
      { kind: 'compacted', ts: at(9, 7), text: 'Compacted the context: 10k tokens' },
      { kind: 'model', ts: at(9, 8), text: 'Switched to opus' },
      { kind: 'command', ts: at(9, 9), text: '/compact' },
      { kind: 'user', ts: at(9, 10), text: '[Handoff] everything so far' },
      { kind: 'usage', ts: at(9, 10), text: 'ignored' },
    ];
    const doc = exportDoc(rows, meta);
    expect(exportMarkdown(doc, at(10, 0))).toBe(
      [
        '# Fix the login',
        '',
        'app · login-fix (lumo/login-fix) · Claude Code · opus  ',
        'Started 2026-01-05 09:00 · last message 2026-01-05 09:30 · 4 messages',
        '',
        '## You · 2026-01-05 09:01',
        '',
        'Fix src/login.ts please',
        '',
        'Attached: shot.png',
        '',
        '- Bash: npm test (failed)',
        '- Read: src/a.ts',
        '',
        '## Claude Code · 2026-01-05 09:03',
        '',
        'Done.',
        '',
        'Also this.',
        '',
        'Files changed: `src/login.ts` (+3 −1)',
        '',
        '> **Question:** Which DB?  ',
        '> **Answer:** SQLite, “fast”',
        '',
        '> **Question:** Why?  ',
        '> _No answer_',
        '',
        '_Permission: Run rm — denied_',
        '',
        '_Error: Boom_',
        '',
        '---',
        '',
        '_Compacted · 10k tokens_',
        '',
        '_Model: Switched to opus_',
        '',
        '## You · 2026-01-05 09:09',
        '',
        '/compact',
        '',
        '_Handoff: Claude Code was given the conversation so far_',
        '',
        '---',
        '_Exported from Lumo · 2026-01-05 10:00_',
        '',
      ].join('\n'),
    );
  });

  it('leaves out undone turns and a failed message that was sent again', () => {
    const rows: Entry[] = [
      { kind: 'user', ts: 1, text: 'first try' },
      { kind: 'error', ts: 2, text: 'overloaded' },
      { kind: 'user', ts: 3, text: 'second try' },
      { kind: 'agent', ts: 4, text: 'answer' },
      { kind: 'user', ts: 5, text: 'undone request' },
      { kind: 'agent', ts: 6, text: 'undone answer' },
      { kind: 'undo', ts: 7, n: 1, since: 5 },
    ];
    const md = exportMarkdown(exportDoc(rows, { ...meta, created: 1, updated: 1 }), 10);
    expect(md).toContain('second try');
    expect(md).toContain('answer');
    for (const gone of ['first try', 'overloaded', 'undone']) expect(md).not.toContain(gone);
    expect(md).toContain('2 messages');
  });

  it("shows a spoken request as the user's own words", () => {
    const rows: Entry[] = [
      {
        kind: 'user',
        ts: 1,
        text: 'A voice request from the user, relayed by Lumo.\n[Request — reviewed by the user]\nRename the button\n[Context]\nold stuff',
      },
      {
        kind: 'user',
        ts: 2,
        text: "A voice request from the user, relayed by Lumo.\n[Voice conversation — the user's words are the task]\nUser: make it blue\nLumo: ok\nUser: and bigger",
      },
    ];
    const md = exportMarkdown(exportDoc(rows, meta), 10);
    expect(md).toContain('(by voice)');
    expect(md).toContain('Rename the button\n\n## You');
    expect(md).not.toContain('old stuff');
    expect(md).toContain('make it blue\nand bigger');
  });

  it('shortens the project paths and masks secrets', () => {
    const paths = { cwd: '/home/ada/app', folder: '/home/ada/app', home: '/home/ada' };
    const rows: [string, string][] = [
      ['see /home/ada/app/src/x.ts', 'see src/x.ts'],
      ['cd /home/ada/app && ls', 'cd . && ls'],
      ['open "/home/ada/app"', 'open "."'],
      ['(/home/ada/app/a)', '(a)'],
      ['/home/ada/apple/x', '~/apple/x'],
      ['notes in /home/ada/notes.txt', 'notes in ~/notes.txt'],
    ];
    for (const [input, expected] of rows) expect(shortenPaths(input, paths)).toBe(expected);

    const doc = exportDoc(
      [{ kind: 'agent', ts: 1, text: 'api_key=abc123def456 and token: abc12 and sk-ant-api03-abcdefghijklmnopqrstu' }],
      meta,
    );
    const md = exportMarkdown(doc, 2);
    expect(md).toContain('api_key=••••');
    expect(md).toContain('token: abc12');
    expect(md).toContain('sk-ant-api03-••••');
  });

  it('names the file after the title and date, and adds the extension a picked name lacks', () => {
    const now = new Date(2026, 2, 4, 12, 0).getTime();
    expect(exportFileName('Fix: the login bug!!', 'md', now)).toBe('fix-the-login-bug-2026-03-04.md');
    expect(exportFileName('  !!  ', 'html', now)).toBe('chat-2026-03-04.html');
    expect(exportFileName('x'.repeat(80), 'md', now)).toBe(`${'x'.repeat(60)}-2026-03-04.md`);
    expect(withExportExtension('/d/notes', 'html')).toBe('/d/notes.html');
    expect(withExportExtension('/d/notes.HTM', 'html')).toBe('/d/notes.HTM');
    expect(withExportExtension('/d/notes.markdown', 'md')).toBe('/d/notes.markdown');
    expect(withExportExtension('/d/notes.html', 'md')).toBe('/d/notes.html.md');
  });

  it('writes a web page that escapes the text and loads nothing from outside', () => {
    const doc = exportDoc(
      [
        { kind: 'user', ts: 1, text: '<script>alert(1)</script>' },
        { kind: 'agent', ts: 2, text: '**bold** <img src=x onerror=alert(1)>' },
      ],
      { ...meta, title: 'A <b> title' },
    );
    const html = exportHtml(doc, 3);
    expect(html).toMatch(/^<!doctype html>\n<html lang="en">/);
    expect(html).toContain('<title>A &lt;b&gt; title</title>');
    expect(html).toContain('&lt;script&gt;alert(1)&lt;/script&gt;');
    expect(html).toContain('<strong>bold</strong>');
    expect(html).not.toContain('<img');
    expect(html).not.toMatch(/(src|href)="https?:/);
  });
});
