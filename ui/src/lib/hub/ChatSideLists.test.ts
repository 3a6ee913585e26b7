// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { ChatSideLists, parseTasks } from './ChatSideLists.svelte';

afterEach(() => useBridge(null));

describe('the chat side lists', () => {
  it('gives each task an id of its own, as the list shows them by id', () => {
    // A plan that repeats a step, and a hand-edited list: ids given twice, or titles without ids.
    const text = JSON.stringify([
      { id: 'run-the-tests', title: 'Run the tests', status: 'completed' },
      { id: 'fix-it', title: 'Fix it', status: 'in_progress' },
      { id: 'run-the-tests', title: 'Run the tests', status: 'pending' },
      { title: 'Ship' },
      { title: 'Ship' },
      { id: 'run-the-tests#2', title: 'Taken already' },
    ]);
    expect(parseTasks(text).map((task) => [task.id, task.status])).toEqual([
      ['run-the-tests', 'done'],
      ['fix-it', 'ongoing'],
      ['run-the-tests#2', 'pending'],
      ['Ship', 'pending'],
      ['Ship#2', 'pending'],
      ['run-the-tests#2#2', 'pending'],
    ]);
  });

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
