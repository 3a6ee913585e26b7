import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { BackendMessages } from './BackendMessages.svelte';

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => {
  useBridge(null);
  vi.restoreAllMocks();
});

describe("the backend's messages", () => {
  it('keeps a message dismissed while a load was under way, and the shown ones when a load fails', async () => {
    const unread = [
      { id: 1, title: 'Update' },
      { id: 2, title: 'Outage', urgent: true },
    ];
    let fail = false;
    const read: unknown[] = [];
    const { client } = fakeCore((cmd, args) => {
      if (cmd === 'lumo_messages') {
        if (fail) throw new Error('Lumo is offline');
        // The backend has not recorded any message as read yet.
        return { messages: unread };
      }
      if (cmd === 'lumo_message_read') read.push(args.id);
      return null;
    });
    useBridge(client);
    const backend = new BackendMessages();
    await backend.load();
    const loading = backend.load();
    backend.dismiss(backend.messages[0]!);
    expect(backend.messages.map((m) => m.id)).toEqual([2]);
    await loading;
    expect(backend.messages.map((m) => m.id)).toEqual([2]);
    expect(read).toEqual([1]);

    fail = true;
    await backend.load();
    expect(backend.messages.map((m) => m.title)).toEqual(['Outage']);
  });
});
