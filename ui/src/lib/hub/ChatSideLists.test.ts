// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { ChatSideLists } from './ChatSideLists.svelte';

afterEach(() => useBridge(null));

describe('the chat side lists', () => {
  it('keeps the whole count of a changes list the core cut, and none of a whole one', async () => {
    const file = { path: 'a.txt', status: 'M', added: 1, removed: 0, committed: false };
    const replies: unknown[] = [{ files: [file], shown: 1, total: 70000 }, [file]];
    const { client } = fakeCore((cmd) => (cmd === 'workspace_changes' ? replies.shift() : null));
    useBridge(client);
    const lists = new ChatSideLists(() => 's1');
    await lists.loadChanges('/p', 's1', 'w1');
    expect(lists.changes).toEqual([file]);
    expect(lists.changesTotal).toBe(70000);
    await lists.loadChanges('/p', 's1', 'w1');
    expect(lists.changesTotal).toBe(1);
  });
});
