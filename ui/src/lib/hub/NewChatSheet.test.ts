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
