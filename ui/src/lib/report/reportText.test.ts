import { describe, expect, it } from 'vitest';
import {
  canSend,
  emailLooksValid,
  errorLines,
  errorSeed,
  mergePaths,
  problemForm,
  problemSent,
  requestSent,
  seedByline,
  seedText,
  systemLines,
} from './reportText';
import { maskSecrets } from './secretMask';

describe('systemLines', () => {
  it('names the version, the system, the voice and the installed agents', () => {
    const lines = systemLines(
      {
        app_version: '0.4.178',
        build: 'dev',
        macos: 'Debian GNU/Linux 12',
        arch: 'x86_64',
        voice: 'mega',
        agents: [
          { name: 'Claude Code', installed: true, version: '2.1.4' },
          { name: 'Codex', installed: false, version: null },
        ],
      },
      true,
    );
    expect(lines).toEqual([
      'Lumo 0.4.178 (dev build)',
      'Debian GNU/Linux 12 · x86_64',
      'Voice: mega · signed in',
      'Agents: Claude Code 2.1.4',
    ]);
  });
  it('falls back when nothing is known', () => {
    expect(systemLines(null, false)).toEqual(['Lumo ?', 'Windows', 'Voice: ? · signed out', 'Agents: none installed']);
  });
});

describe('errorLines', () => {
  it('stamps each error in local time, collapses white space and masks keys', () => {
    const ts = new Date(2026, 2, 4, 9, 5).getTime();
    const text = errorLines([
      { ts, source: 'server', text: '  failed\n  with key sk-ant-api03-abcdefghijklmnopqrstuvwx ' },
    ]);
    expect(text).toBe('03-04 09:05 server: failed with key sk-ant-api03-••••');
  });
});

describe('maskSecrets', () => {
  it.each([
    ['api_key=abc123def456', 'api_key=••••'],
    ['api_key=abc12', 'api_key=abc12'],
    ['Authorization: Bearer abcdefghijklmnop1234', 'Authorization: Bearer ••••'],
    ['https://ada:hunter22@example.com/x', 'https://ada:••••@example.com/x'],
    ['token ghp_abcdefghijklmnopqrstuvwxyz', 'token ghp_••••'],
    ['-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----', '[private key ••••]'],
    ['nothing secret here', 'nothing secret here'],
  ])('%s', (input, output) => expect(maskSecrets(input)).toBe(output));
});

describe('seedText', () => {
  it('keeps the last 8,000 characters behind an ellipsis', () => {
    const text = 'a'.repeat(100) + 'b'.repeat(8000);
    expect(seedText(text)).toBe('…' + 'b'.repeat(8000));
    expect(seedText('short')).toBe('short');
  });
});

describe('the e-mail check', () => {
  it.each([
    ['ada@example.com', true],
    ['ada@example', false],
    ['a da@example.com', false],
    ['@example.com', false],
    ['ada@@example.com', false],
  ])('%s', (email, ok) => expect(emailLooksValid(email)).toBe(ok));
  it('gates sending only while signed out', () => {
    expect(canSend('It broke', false, false, 'ada@example')).toBe(false);
    expect(canSend('It broke', false, true, '')).toBe(true);
    expect(canSend('   ', false, true, '')).toBe(false);
    expect(canSend('It broke', true, true, '')).toBe(false);
  });
});

describe('files', () => {
  it('merge without duplicates and stop at ten', () => {
    const ten = Array.from({ length: 10 }, (_, i) => `/f/${i}`);
    expect(mergePaths(ten, ['/f/eleven', '/f/twelve'])).toEqual(ten);
    expect(mergePaths(['/a'], ['/a', '/b'])).toEqual(['/a', '/b']);
  });
});

describe('problemForm', () => {
  it('sends only what is included', () => {
    const form = problemForm({
      description: '  It froze ',
      email: ' ada@example.com ',
      signedIn: false,
      via: 'sidebar',
      from: 'sidebar',
      seed: { title: 'Failed', text: 'password=abc123xyz' },
      seedIncluded: false,
      errors: [{ ts: 0, source: 'ui', text: 'x' }],
      errorsIncluded: false,
      chatMarkdown: null,
      files: ['/tmp/shot.png'],
    });
    expect(form).toEqual({
      description: 'It froze',
      email: 'ada@example.com',
      source: 'sidebar',
      from: 'sidebar',
      error: null,
      errors: null,
      chat: null,
      files: ['/tmp/shot.png'],
    });
  });
});

describe('a report opened from an error card', () => {
  const key = 'sk-ant-api03-abcdefghijklmnopqrstuvwx';
  const parts = {
    description: 'It failed',
    email: '',
    signedIn: true,
    via: 'error',
    from: 'error',
    errors: [],
    errorsIncluded: true,
    chatMarkdown: null,
    files: [],
  };

  it("sends the last 8,000 characters of the error, masked, with the chat's agent", () => {
    const text = 'x'.repeat(9000) + `\nfailed with ${key}`;
    const seed = errorSeed('The agent hit an error', text, { agent: 'Claude Code', version: '2.1.4', model: 'opus' });
    expect(seedByline(seed)).toBe(' · Claude Code 2.1.4 · opus');
    const sent = problemForm({ ...parts, seed, seedIncluded: true }).error!;
    expect(sent.title).toBe('The agent hit an error');
    expect([sent.agent, sent.version, sent.model]).toEqual(['Claude Code', '2.1.4', 'opus']);
    expect(sent.text!.startsWith('…x')).toBe(true);
    expect(sent.text!.endsWith('failed with sk-ant-api03-••••')).toBe(true);
    expect(sent.text).not.toContain(key);
    // The cut comes before the mask: the last 8,000 characters of the error, masked.
    expect(sent.text!.slice(1)).toBe(maskSecrets(text.slice(-8000)));
  });

  it('names only the parts of the chat it knows', () => {
    expect(errorSeed('API error', 'bad gateway', null)).toEqual({ title: 'API error', text: 'bad gateway' });
    expect(seedByline(errorSeed('API error', 'x', { agent: 'Codex', version: null, model: null }))).toBe(' · Codex');
    expect(seedByline(errorSeed('API error', 'x', { model: 'gpt-5' }))).toBe(' · gpt-5');
  });
});

describe("what's sent", () => {
  const base = {
    thisComputer: 'this computer',
    system: ['Lumo 1.0', 'Debian'],
    seed: null,
    errors: null,
    chat: false,
    fileNames: [],
  };
  const headings = (p: Parameters<typeof problemSent>[0]) => problemSent(p).map((part) => part.heading);

  it('lists only what goes, in order', () => {
    expect(headings(base)).toEqual(['Always — this computer and Lumo', 'Files', 'Never']);
    expect(
      headings({ ...base, seed: 'boom', errors: [], chat: true, fileNames: ['Screenshot of Lumo', 'a.txt'] }),
    ).toEqual(['Always — this computer and Lumo', 'The error', "Lumo's recent errors", 'This chat', 'Files', 'Never']);
  });

  it('shows the error as sent and says when there is nothing', () => {
    const shown = problemSent({ ...base, seed: `token ghp_abcdefghijklmnopqrstuvwxyz`, errors: [] });
    const text = (heading: string) => shown.find((part) => part.heading === heading)?.text;
    expect(text('The error')).toBe('token ghp_••••');
    expect(text("Lumo's recent errors")).toBe('None in the last week.');
    expect(text('Files')).toBe('None');
    expect(text('Always — this computer and Lumo')).toBe('Lumo 1.0\nDebian');
  });

  it('of a feature request: the words and files first', () => {
    expect(requestSent('this PC', ['Lumo 1.0'], [])).toEqual([
      { heading: 'Your words and files', text: 'No files' },
      { heading: 'Always — this PC and Lumo', text: 'Lumo 1.0', lines: true },
      { heading: 'Never', text: "Your chats, your project's files, your accounts' keys." },
    ]);
    expect(requestSent('this PC', [], ['a.png', 'b.txt'])[0]!.text).toBe('a.png, b.txt');
  });
});
