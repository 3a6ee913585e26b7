import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { PullRequestState } from './PullRequestState.svelte';

afterEach(() => useBridge(null));

describe("the Checks tab's pull request", () => {
  it('reads the comments of a pull request, and drops an answer for a workspace the user left', async () => {
    let shown: string | null = '/p|w1';
    const calls: string[] = [];
    const { client } = fakeCore((cmd) => {
      calls.push(cmd);
      if (cmd === 'pr_status') return { number: 7, state: 'OPEN' };
      if (cmd === 'pr_comments') return [{ body: 'nit' }];
      return null;
    });
    useBridge(client);
    const prs = new PullRequestState(() => shown);
    await prs.load('/p', 'w1');
    expect([prs.pr?.number, prs.comments.length]).toEqual([7, 1]);
    await prs.load('/p', 'w1');
    expect(calls).toEqual(['pr_status', 'pr_comments']);

    prs.forget();
    const pending = prs.load('/p', 'w1', true);
    shown = '/p|w2';
    await pending;
    expect(prs.pr).toBeNull();
    await prs.load('/p', null);
    expect([prs.pr, prs.comments]).toEqual([null, []]);
  });
});

describe("the workspace's pull request shared by the chat header and the Checks tab", () => {
  it('is read once per workspace however many views follow it, and again for another one', async () => {
    let shown = '/p|w1';
    const calls: [string, unknown][] = [];
    const { client } = fakeCore((cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'pr_status') return { number: args.id === 'w1' ? 7 : 8, state: 'OPEN' };
      if (cmd === 'spotlight_status') return { workspace_id: 'w1', prev: 'main' };
      return [];
    });
    useBridge(client);
    const prs = new PullRequestState(() => shown);
    prs.formOpen = true;
    await Promise.all([prs.follow('/p', 'w1'), prs.follow('/p', 'w1'), prs.load('/p', 'w1')]);
    expect(calls.map(([cmd]) => cmd).sort()).toEqual(['pr_comments', 'pr_status', 'spotlight_status']);
    expect([prs.pr?.number, prs.spot?.prev, prs.formOpen]).toEqual([7, 'main', false]);

    // A forced read does not wait on one under way: it may follow a change the first can't see.
    calls.length = 0;
    await Promise.all([prs.load('/p', 'w1', true), prs.load('/p', 'w1', true)]);
    expect(calls.filter(([cmd]) => cmd === 'pr_status')).toHaveLength(2);

    calls.length = 0;
    shown = '/p|w2';
    await prs.follow('/p', 'w2');
    expect(calls.filter(([cmd]) => cmd === 'pr_status')).toEqual([['pr_status', { folder: '/p', id: 'w2' }]]);
    expect(prs.pr?.number).toBe(8);
  });
});
