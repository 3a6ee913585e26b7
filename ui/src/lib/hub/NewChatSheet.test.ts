import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { findGithubItems, NewChatSheet } from './NewChatSheet.svelte';

afterEach(() => useBridge(null));

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the new-chat sheet', () => {
  it("shows the facts of the project chosen last when two projects' answers cross", async () => {
    const { client } = fakeCore((cmd, args) => {
      if (cmd === 'project_vcs') return { git: args.folder === '/git' };
      if (cmd === 'github_repo_slug') return args.folder === '/git' ? 'me/git' : '';
      return null;
    });
    useBridge(client);
    const sheet = new NewChatSheet();
    sheet.readFolder('/git');
    sheet.readFolder('/plain');
    await settle();
    expect([sheet.isGit, sheet.slug]).toEqual([false, null]);
    sheet.readFolder('/git');
    await settle();
    expect([sheet.isGit, sheet.slug]).toEqual([true, 'me/git']);
  });

  it('finds the item a pasted link names, and no items for a project without a GitHub repository', async () => {
    const asked: string[] = [];
    const { client } = fakeCore((cmd) => {
      asked.push(cmd);
      return cmd === 'github_resolve_url' ? { kind: 'pr', number: 3 } : [{ kind: 'issue', number: 1 }];
    });
    useBridge(client);
    const link = await findGithubItems('/p', 'prs', 'https://github.com/me/p/pull/3', false);
    const unlinked = await findGithubItems('/p', 'issues', 'bug', false);
    const linked = await findGithubItems('/p', 'issues', 'bug', true);
    expect([link.length, unlinked.length, linked.length]).toEqual([1, 0, 1]);
    expect(asked).toEqual(['github_resolve_url', 'github_items']);
  });
});

describe('creating a chat from the sheet', () => {
  const chat = {
    folder: '/p',
    harness: 'codex',
    workspace: 'main',
    start: null,
    model: null,
    effort: null,
    title: null,
    prompt: 'Fix it',
    paths: ['/p/a.txt'],
  };

  it.each([
    // The default mode needs no second call; another is set on the new chat, and a refusal
    // there leaves the chat made.
    ['auto', false, ['session_create']],
    ['ask', false, ['session_create', 'session_set_permission']],
    ['ask', true, ['session_create', 'session_set_permission']],
  ])('mode %j (setting it fails: %j) asks %j', async (mode, refuse, calls) => {
    const asked: { cmd: string; args: Record<string, unknown> }[] = [];
    const { client } = fakeCore((cmd, args) => {
      // What the page reports of a failure besides is not the sheet's.
      if (cmd.startsWith('session_')) asked.push({ cmd, args });
      if (cmd === 'session_create') return { id: 'new-1' };
      if (refuse) throw new Error('no such chat');
      return null;
    });
    useBridge(client);
    const session = await new NewChatSheet().create(chat, mode);
    expect(session?.id).toBe('new-1');
    expect(asked.map((a) => a.cmd)).toEqual(calls);
    expect(asked[0]!.args).toMatchObject({ paths: ['/p/a.txt'], model: null });
    if (calls.length > 1) expect(asked[1]!.args).toMatchObject({ folder: '/p', sid: 'new-1', mode });
  });

  it('asks an agent for its models once, and keeps a failed lookup from breaking the sheet', async () => {
    let asks = 0;
    const { client } = fakeCore((cmd, args) => {
      if (cmd !== 'models_catalog') return null;
      asks++;
      if (args.harness === 'pi') throw new Error('pi is not installed');
      return { models: [{ id: 'm1', label: 'M1' }], effort_levels: [] };
    });
    useBridge(client);
    const sheet = new NewChatSheet();
    await Promise.all([sheet.loadCatalog('codex'), sheet.loadCatalog('codex')]);
    await sheet.loadCatalog('pi');
    expect(asks).toBe(2);
    expect(Object.keys(sheet.catalogs)).toEqual(['codex']);
    expect([...sheet.catalogBusy]).toEqual([]);
  });
});
