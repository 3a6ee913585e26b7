// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  connectBridge,
  emit,
  invokeCommand,
  invokeRaw,
  kCallTimeLimitMs,
  kNoGitEvent,
  listenOnce,
  pageAddress,
  refusalCheck,
  useBridge,
} from './index';
import { FakeSocket, fakeClient, fakeCore } from '../../test/FakeSocket';
import { coreError } from '../foundation/errors';

afterEach(() => useBridge(null));

function coreThatFails(text: string, kind: string | null = null) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const { client } = fakeCore((cmd, args) => {
    calls.push({ cmd, args });
    if (cmd === 'analytics_cmd_failed') throw new Error('unknown command: analytics_cmd_failed');
    if (cmd === 'git_status') throw coreError(text, kind);
    return null;
  });
  useBridge(client);
  return calls;
}

describe('invokeCommand', () => {
  it('resolves with the reply and reports nothing when the command succeeds', async () => {
    const calls = coreThatFails('unused');
    await expect(invokeCommand('js_log', { line: 'hello' })).resolves.toBeNull();
    expect(calls).toEqual([{ cmd: 'js_log', args: { line: 'hello' } }]);
  });

  // The missing-Git event goes by the core's kind, whatever the words (Linux's say "git").
  it.each([
    ['Lumo needs Git for Windows. Install it, then try again.', 'git_missing', 1],
    ['Lumo needs git for this (checkpoints …). Install git with your package manager.', 'git_missing', 1],
    ['Lumo needs Git for Windows', null, 0],
    ["OpenCode isn't installed", 'not_installed', 0],
    ['The folder is not a git repository.', null, 0],
  ])(
    'on the rejection %j of kind %j: one analytics report, %i missing-Git events, and the caller sees the error',
    async (text, kind, gitEvents) => {
      const calls = coreThatFails(text, kind);
      const events: string[] = [];
      const onNoGit = (e: Event) => events.push((e as CustomEvent<string>).detail);
      window.addEventListener(kNoGitEvent, onNoGit);
      try {
        // @ts-expect-error: a command the typed table does not know, as a future view might call.
        await expect(invokeCommand('git_status', { folder: '/p' })).rejects.toThrow(text);
        await new Promise((r) => setTimeout(r, 0));
        expect(calls.filter((c) => c.cmd === 'analytics_cmd_failed')).toEqual([
          { cmd: 'analytics_cmd_failed', args: { cmd: 'git_status', message: text } },
        ]);
        expect(events).toEqual(gitEvents ? [text] : []);
      } finally {
        window.removeEventListener(kNoGitEvent, onNoGit);
      }
    },
  );
});

describe('time limits', () => {
  it('a call gives up after the time limit, but a dialog and a send that started a turn wait as long as it takes', async () => {
    vi.useFakeTimers();
    try {
      const { client, latest } = fakeClient();
      latest().open();
      useBridge(client);
      const log = invokeRaw('js_log', { line: 'unanswered' });
      const dialog = invokeRaw('plugin:dialog|message', { message: 'Go on?' });
      // An idle chat's send answers when the agent's turn has ended, minutes later.
      const send = invokeCommand('chat_send', { folder: '/p', text: 'Refactor it', paths: [] });
      vi.advanceTimersByTime(kCallTimeLimitMs);
      await expect(log).rejects.toThrow('Lumo did not answer js_log within 60 seconds.');
      vi.advanceTimersByTime(10 * kCallTimeLimitMs);
      latest().receive({ type: 'reply', id: 2, ok: true, value: true });
      await expect(dialog).resolves.toBe(true);
      latest().receive({ type: 'reply', id: 3, ok: true, value: { mode: 'sent' } });
      await expect(send).resolves.toEqual({ mode: 'sent' });
    } finally {
      vi.useRealTimers();
    }
  });

  it('the calls that run an agent turn, a push or a project script of their own wait as long as it takes', async () => {
    vi.useFakeTimers();
    try {
      const { client, latest } = fakeClient();
      latest().open();
      useBridge(client);
      const workspace = { folder: '/p', id: 'ws1' };
      const calls = [
        invokeCommand('session_compact', { folder: '/p', sid: 's1' }),
        invokeCommand('pr_draft', workspace),
        invokeCommand('pr_create', { ...workspace, title: 'T', body: 'B', draft: false, commitMessage: '' }),
        // An archive or a deletion waits for the project's archive script, and for the user's OK to it.
        invokeCommand('workspace_archive', workspace),
        invokeCommand('workspace_delete', workspace),
        invokeCommand('workspaces_archive_merged', { folder: '/p' }),
        invokeCommand('pr_merge', { ...workspace, number: 7, method: 'squash' }),
      ];
      vi.advanceTimersByTime(5 * kCallTimeLimitMs);
      calls.forEach((_, i) => latest().receive({ type: 'reply', id: i + 1, ok: true, value: i }));
      await expect(Promise.all(calls)).resolves.toEqual([0, 1, 2, 3, 4, 5, 6]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('events', () => {
  it('an emitted event comes back through the core, and listen-once hears it once', async () => {
    const { client } = fakeCore(() => null);
    useBridge(client);
    const heard: unknown[] = [];
    await listenOnce('lumo://ping', (e) => heard.push(e.payload));
    await emit('lumo://ping', { n: 1 });
    await emit('lumo://ping', { n: 2 });
    await new Promise((r) => setTimeout(r, 0));
    expect(heard).toEqual([{ n: 1 }]);
  });
});

describe('page addresses', () => {
  it("another window's page is addressed on this page's origin with its token, once connected", () => {
    expect(pageAddress('ask')).toBeNull();
    const client = connectBridge(
      { token: 'tok', label: 'hub' },
      'http://127.0.0.1:5000/?label=hub',
      (url) => new FakeSocket(url),
    );
    try {
      expect(pageAddress('ask')).toBe('http://127.0.0.1:5000/?token=tok&label=ask');
    } finally {
      client.close();
    }
  });
});

describe('the token check', () => {
  // A refusal is the core's 403 alone: the redirect the right token gets reads as status 0 (not
  // followed), and a core that can't be reached rejects.
  it.each([
    [403, true],
    [0, false],
    [200, false],
    [500, false],
  ])('answers a GET of the bridge with status %i as refused: %s', async (status, refused) => {
    const seen: { url: string; init: RequestInit | undefined }[] = [];
    const check = refusalCheck('http://127.0.0.1:5000/bridge?token=tok&label=hub', async (url, init) => {
      seen.push({ url: String(url), init });
      return { status } as Response;
    });
    await expect(check()).resolves.toBe(refused);
    expect(seen).toHaveLength(1);
    expect(seen[0]!.url).toBe('http://127.0.0.1:5000/bridge?token=tok&label=hub');
    expect(seen[0]!.init).toMatchObject({ redirect: 'manual', cache: 'no-store', credentials: 'omit' });
  });
});
