// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeClient, fakeCore } from '../../test/FakeSocket';
import { pageNotices } from '../hub/notices';
import { accountStatusOf, computersOf, kOthersStillSignedIn, lastUsedText, providerName } from './account';
import { AccountState } from './AccountState.svelte';
import { branchExample, projectName, storedPorts, typedPorts, workspacesPath } from './workspaces';
import { WorkspacesState } from './WorkspacesState.svelte';

afterEach(() => useBridge(null));

describe('the Account page', () => {
  it('reads the status, with the vault flag the core names `save`', () => {
    expect(
      accountStatusOf({ signed_in: true, email: 'a@b.c', provider: 'google', session_id: 's', save: false }),
    ).toMatchObject({
      signed_in: true,
      email: 'a@b.c',
      saved: false,
    });
    expect(accountStatusOf(null)).toMatchObject({ signed_in: false, email: '', saved: true });
    expect([providerName('google'), providerName('email'), providerName('github')]).toEqual([
      'Google',
      'Email link',
      '',
    ]);
  });

  it('lists this computer first, then the most recently used, and says when each was used', () => {
    const now = Date.parse('2026-12-21T12:00:00Z');
    const computers = computersOf({
      sessions: [
        { id: 'a', device_name: 'Old', last_used_at: '2026-12-01T12:00:00Z' },
        { id: 'b', device_name: 'Here', last_used_at: '2026-12-10T12:00:00Z', current: true },
        { id: 'c', device_name: 'New', last_used_at: '2026-12-21T11:00:00Z' },
        'not a session',
      ],
    });
    expect(computers.map((c) => c.id)).toEqual(['b', 'c', 'a']);
    const ago = (ms: number) => lastUsedText(new Date(now - ms).toISOString(), now);
    const minute = 60_000;
    expect([
      ago(90_000),
      ago(2 * minute),
      ago(59 * minute),
      ago(60 * minute),
      ago(23 * 60 * minute),
      ago(24 * 60 * minute),
      ago(48 * 60 * minute),
      lastUsedText('yesterday-ish', now),
    ]).toEqual([
      'Active now',
      'Used 2 min ago',
      'Used 59 min ago',
      'Used 1 h ago',
      'Used 23 h ago',
      'Used yesterday',
      'Used 2 days ago',
      '',
    ]);
  });

  it('lists each computer once, by its id: the page keys its rows by it and signs a computer out by it', () => {
    const computers = computersOf({
      sessions: [
        { id: 'a', device_name: 'Laptop' },
        { id: 'a', device_name: 'Laptop again' },
        { device_name: 'No id' },
        { id: '', device_name: 'Empty id' },
        { id: 7, device_name: 'Number id' },
        { id: 'b', device_name: 'Desk' },
      ],
    });
    expect(computers.map((c) => [c.id, c.device_name])).toEqual([
      ['a', 'Laptop'],
      ['b', 'Desk'],
    ]);
  });

  it('follows the sign-in: cancelled returns to signed out, an error shows its message, a sign-out clears the lists', async () => {
    const calls: string[] = [];
    const { client } = fakeCore((cmd) => {
      if (cmd === 'analytics_cmd_failed') return null;
      calls.push(cmd);
      if (cmd === 'lumo_account_status') return { signed_in: false };
      if (cmd === 'lumo_account_sessions') throw new Error('Error: signed out');
      return null;
    });
    useBridge(client);
    const account = new AccountState();
    await account.load();
    expect(calls).toEqual(['lumo_account_status']);
    await account.signin.start();
    expect(account.signin.view.phase).toBe('waiting');
    account.signin.onEvent({ state: 'cancelled' });
    expect(account.signin.view.phase).toBe('signedOut');
    account.signin.onEvent({ state: 'error', message: 'The browser sign-in timed out.' });
    expect([account.signin.view.phase, account.errorLine]).toEqual(['signedOut', 'The browser sign-in timed out.']);
    account.onAccountChanged({ signed_in: false });
    expect([account.computers, account.emailOptIn]).toEqual([[], null]);
    // A failed read of the computers while signed in reads the status again.
    calls.length = 0;
    await account.readComputers();
    expect(calls).toEqual(['lumo_account_sessions', 'lumo_account_status']);
  });

  it('says when "Sign out everywhere" reached only this computer, the server being out of reach', async () => {
    const cases: { all: boolean; reply: unknown; error: string }[] = [
      { all: true, reply: { signed_out: 1, local_only: true }, error: kOthersStillSignedIn },
      { all: true, reply: { signed_out: 3 }, error: '' },
      { all: false, reply: { signed_out: 1, local_only: true }, error: '' },
    ];
    for (const { all, reply, error } of cases) {
      const sent: unknown[] = [];
      const { client } = fakeCore((cmd, args) => {
        if (cmd === 'lumo_account_signout') {
          sent.push(args);
          return reply;
        }
        if (cmd === 'lumo_account_status') return { signed_in: false };
        return null;
      });
      useBridge(client);
      const account = new AccountState();
      account.status = accountStatusOf({ signed_in: true, email: 'a@b.c', session_id: 's-1' });
      await account.signOut(all);
      expect([sent, account.status.signed_in, account.errorLine]).toEqual([
        [{ sessionId: all ? null : 's-1', all }],
        false,
        error,
      ]);
      // Signed in again, the page no longer says so.
      account.onAccountChanged({ signed_in: true, email: 'a@b.c', session_id: 's-2' });
      expect(account.errorLine).toBe('');
    }
  });
});

describe('the Workspaces page', () => {
  it('holds the ports to 1–100 and shows a stored value only when it is a number of at least 1', () => {
    expect([0, -3, 'ten', null, 0.4, 7.6, 250, 100].map(storedPorts)).toEqual([10, 10, 10, 10, 10, 8, 100, 100]);
    expect(['250', '0', 'abc', '', '12.5', '-4'].map(typedPorts)).toEqual([100, 1, 10, 10, 13, 1]);
  });

  it('shows what a new branch looks like', () => {
    expect(branchExample('lumo', '', { prefix: 'lumo/' }, false)).toBe('lumo/congo');
    expect(branchExample('lumo', '', { prefix: 'lumo/' }, true)).toBe('lumo/fix-login-redirect');
    expect(branchExample('custom', '  ', null, false)).toBe('Type a start, e.g. feat');
    expect(
      branchExample('custom', 'x..y', { error: "It can't start with / . or -, or have .. or // in it." }, false),
    ).toBe("It can't start with / . or -, or have .. or // in it.");
    expect(branchExample('none', '', { prefix: '' }, false)).toBe('congo');
    expect(workspacesPath(null)).toBe('~/Lumo/workspaces/<project>/<name>');
    expect(workspacesPath('C:\\Users\\a\\Lumo\\workspaces')).toBe('C:\\Users\\a\\Lumo\\workspaces\\<project>\\<name>');
    expect(projectName('/home/a/code/site/', new Map())).toBe('site');
    expect(projectName('/home/a/code/site', new Map([['/home/a/code/site', 'Site']]))).toBe('Site');
  });

  it('saves nothing for "Your own" until a start is typed and the field is left, and nothing for a refused start', async () => {
    const saved: [string, unknown][] = [];
    const { client } = fakeCore((cmd, args) => {
      if (cmd === 'lumo_config_set') saved.push([args.key as string, args.value]);
      if (cmd === 'lumo_config_get') return { ports_per_workspace: 0 };
      if (cmd === 'branch_prefix_check') {
        if (args.kind === 'custom' && String(args.text).includes('..'))
          throw new Error("It can't start with / . or -, or have .. or // in it.");
        return args.kind === 'custom' ? String(args.text).trim() + '/' : 'lumo/';
      }
      if (cmd === 'archive_merged_list') return { all: false, projects: {} };
      if (cmd === 'projects_recent') return [];
      return null;
    });
    useBridge(client);
    const ws = new WorkspacesState();
    await ws.load();
    expect([ws.ports, ws.example]).toEqual([10, 'lumo/congo']);
    await ws.choosePrefixType('custom');
    expect([ws.example, saved]).toEqual(['Type a start, e.g. feat', []]);
    await ws.typeOwnStart('a..b');
    await ws.leaveOwnStart();
    expect([ws.example, saved]).toEqual(["It can't start with / . or -, or have .. or // in it.", []]);
    await ws.typeOwnStart(' feat ');
    expect(saved).toEqual([]);
    await ws.leaveOwnStart();
    expect([ws.example, saved]).toEqual([
      'feat/congo',
      [
        ['branch_prefix_type', 'custom'],
        ['branch_prefix', 'feat'],
      ],
    ]);
  });
});

describe('the archive answers', () => {
  it('keep a change made while an older look was on its way', async () => {
    const { client, latest } = fakeClient();
    useBridge(client);
    const socket = latest();
    socket.open();
    const frames = () => socket.sent as { id: number; cmd: string }[];
    const reply = (cmd: string, value: unknown) => {
      const frame = frames()
        .filter((f) => f.cmd === cmd)
        .pop()!;
      socket.receive({ type: 'reply', id: frame.id, ok: true, value });
    };
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    const ws = new WorkspacesState();
    const all = ws.setArchiveAll(true);
    reply('archive_merged_all_set', null);
    await settle();
    // The look after "All projects" is on its way when "Off" is chosen for a project.
    const lookAfterAll = frames()
      .filter((f) => f.cmd === 'archive_merged_list')
      .pop()!;
    const off = ws.setArchiveProject('/p', false);
    reply('archive_merged_set', null);
    await settle();
    reply('archive_merged_list', { all: true, projects: { '/p': false } });
    socket.receive({ type: 'reply', id: lookAfterAll.id, ok: true, value: { all: true, projects: {} } });
    await Promise.all([all, off]);
    expect(ws.archive).toEqual({ all: true, projects: { '/p': false } });
  });

  it("say when an answer wasn't saved, and show the one kept", async () => {
    const refused = 'The setting archive_merged could not be saved: the disk is full';
    const core = fakeCore((cmd) => {
      if (cmd === 'archive_merged_set') throw new Error(refused);
      if (cmd === 'archive_merged_list') return { all: false, projects: { '/p': true } };
      return null;
    });
    useBridge(core.client);
    for (const n of pageNotices.notices) pageNotices.dismiss(n.id);
    const ws = new WorkspacesState();
    await ws.setArchiveProject('/p', false);
    expect(pageNotices.notices.map((n) => n.text)).toEqual([refused]);
    expect(ws.archive).toEqual({ all: false, projects: { '/p': true } });
  });
});
