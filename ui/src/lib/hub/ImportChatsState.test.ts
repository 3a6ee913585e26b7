import { afterEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../bridge';
import { fakeClient, fakeCore } from '../../test/FakeSocket';
import { ImportChatsState } from './ImportChatsState.svelte';

afterEach(() => useBridge(null));

function core(handle: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: [string, Record<string, unknown>][] = [];
  const { client } = fakeCore((cmd, args) => {
    calls.push([cmd, args]);
    return handle(cmd, args);
  });
  useBridge(client);
  return calls;
}

describe('importing chats from agents', () => {
  it('lists the newest first and imports the chosen ones of its project', async () => {
    let refuse = false;
    const calls = core((cmd, args) => {
      if (cmd === 'agent_chats_list')
        return [
          { id: 'a', harness: 'claude', updated: 1 },
          { id: 'b', harness: 'codex', updated: 3 },
        ];
      if (cmd === 'agent_chats_import') {
        if (refuse) throw new Error('The session file is gone.');
        return (args.ids as string[]).map((id) => `s-${id}`);
      }
      return null;
    });
    const chats = new ImportChatsState('/p');
    expect(chats.rows).toBeNull();
    await chats.load();
    expect(chats.rows?.map((r) => r.id)).toEqual(['b', 'a']);

    expect(await chats.importChosen()).toBeNull();
    chats.toggle('a');
    chats.toggle('b');
    chats.toggle('a');
    expect(await chats.importChosen()).toEqual(['s-b']);
    expect(calls.at(-1)).toEqual(['agent_chats_import', { folder: '/p', ids: ['b'] }]);

    refuse = true;
    expect(await chats.importChosen()).toBeNull();
    expect([chats.busy, chats.error]).toEqual([false, 'The session file is gone.']);
    expect(calls.filter(([cmd]) => cmd === 'agent_chats_import').length).toBe(2);
  });

  it('shows a failed list as an error and no rows', async () => {
    core(() => {
      throw new Error('Codex keeps no sessions here.');
    });
    const chats = new ImportChatsState('/p');
    await chats.load();
    expect([chats.rows, chats.error]).toEqual([[], 'Codex keeps no sessions here.']);
  });

  it('reads the list again: the last read asked for wins, and a session no longer listed is no longer chosen', async () => {
    // The core answers each list read when the test says, in any order.
    const { client, latest } = fakeClient();
    const socket = latest();
    const reads: number[] = [];
    socket.onSend = (frame) => void reads.push(frame.id as number);
    socket.open();
    useBridge(client);
    const answer = (n: number, rows: unknown) => socket.receive({ type: 'reply', id: reads[n], ok: true, value: rows });
    const both = [
      { id: 'a', harness: 'claude', updated: 1, state: 'new' },
      { id: 'b', harness: 'codex', updated: 2, state: 'new' },
    ];
    const chats = new ImportChatsState('/p');
    const first = chats.load();
    await vi.waitFor(() => expect(reads.length).toBe(1));
    answer(0, both);
    await first;
    chats.toggle('a');
    chats.toggle('b');

    // A catch-up ended: the list is read twice more, and the answers come in the other order.
    const older = chats.load();
    const newer = chats.load();
    await vi.waitFor(() => expect(reads.length).toBe(3));
    answer(2, [{ id: 'b', harness: 'codex', updated: 2, state: 'in_lumo' }]);
    await newer;
    answer(1, both);
    await older;
    expect(chats.rows?.map((r) => [r.id, r.state])).toEqual([['b', 'in_lumo']]);
    expect([...chats.chosen]).toEqual(['b']);
  });
});
