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
