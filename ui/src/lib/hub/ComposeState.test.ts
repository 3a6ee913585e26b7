import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { HubState } from './HubState.svelte';
import type { Session } from './records';

afterEach(() => useBridge(null));

/**
 * A hub on chat `sid`, and the attachment lists it gives the voice, in order. The core hands each
 * chat's requests in `returned` back once, as a stopped turn leaves them.
 */
function hubOn(sid: string, returned: Record<string, unknown[]> = {}) {
  const given: unknown[] = [];
  const { client } = fakeCore((cmd, args) => {
    if (cmd === 'voice_attach_set') given.push([args.sid, args.paths]);
    if (cmd !== 'chat_take_returned') return null;
    const list = returned[args.sid as string] ?? [];
    returned[args.sid as string] = [];
    return list;
  });
  useBridge(client);
  const hub = new HubState();
  hub.folder = '/p';
  hub.active = { id: sid } as Session;
  return { hub, given };
}

describe("the draft's attachments for the voice", () => {
  it('are given when they change, and an empty list only to a chat that had some', async () => {
    const { hub, given } = hubOn('s1');
    const sync = (paths: string[]) => hub.compose.syncVoiceAttachments('/p', 's1', paths);
    sync([]);
    sync(['/p/a.txt']);
    sync(['/p/a.txt']);
    sync(['/p/a.txt', '/p/b.txt']);
    sync([]);
    hub.compose.syncVoiceAttachments('/p', 's2', []);
    await Promise.resolve();
    expect(given).toEqual([
      ['s1', ['/p/a.txt']],
      ['s1', ['/p/a.txt', '/p/b.txt']],
      ['s1', []],
    ]);
  });

  it('that a spoken request took leave the draft, open or kept, and what stays is not given again', async () => {
    const { hub, given } = hubOn('s1');
    hub.compose.draftPaths = ['/p/a.txt', '/p/b.txt'];
    hub.compose.syncVoiceAttachments('/p', 's1', hub.compose.draftPaths);
    hub.compose.attachmentsTaken('s1', ['/p/a.txt']);
    expect(hub.compose.draftPaths).toEqual(['/p/b.txt']);
    hub.compose.syncVoiceAttachments('/p', 's1', hub.compose.draftPaths);

    // Another chat's kept draft.
    hub.compose.switchChat('s1', 's2');
    hub.compose.draftPaths = ['/p/c.txt'];
    hub.compose.switchChat('s2', 's1');
    hub.compose.attachmentsTaken('s2', ['/p/c.txt']);
    hub.compose.switchChat('s1', 's2');
    expect(hub.compose.draftPaths).toEqual([]);
    await Promise.resolve();
    expect(given).toEqual([['s1', ['/p/a.txt', '/p/b.txt']]]);
  });
});

describe('requests a stopped turn handed back', () => {
  it('join the open draft, or the kept draft of another chat, once', async () => {
    const returned: Record<string, unknown[]> = {
      s1: [{ text: 'queued one', paths: [] }],
      s2: [{ text: 'queued two', paths: ['/p/a.png'] }],
    };
    const { hub, given } = hubOn('s1', returned);
    hub.compose.draft = 'typed';
    await hub.compose.takeReturned('/p', 's1');
    await hub.compose.takeReturned('/p', 's1');
    expect(hub.compose.draft).toBe('queued one\n\ntyped');

    await hub.compose.takeReturned('/p', 's2');
    expect(given).toEqual([['s2', ['/p/a.png']]]);
    hub.compose.switchChat('s1', 's2');
    expect([hub.compose.draft, hub.compose.draftPaths]).toEqual(['queued two', ['/p/a.png']]);
  });

  it('join the draft put aside while the box shows an earlier request, which going back down brings', async () => {
    const returned: Record<string, unknown[]> = { s1: [{ text: 'queued one', paths: ['/p/q.png'] }] };
    const { hub } = hubOn('s1', returned);
    hub.transcript.window = {
      ...hub.transcript.window,
      rows: [
        { kind: 'user', text: 'first sent', o: 0 },
        { kind: 'user', text: 'second sent', o: 1 },
      ] as never,
    };
    hub.compose.draft = 'typed';
    expect(hub.compose.walkHistory(-1)).toBe('second sent');
    expect(hub.compose.walkHistory(-1)).toBe('first sent');
    await hub.compose.takeReturned('/p', 's1');
    expect(hub.compose.draft).toBe('first sent');
    expect(hub.compose.walkHistory(1)).toBe('second sent');
    expect(hub.compose.walkHistory(1)).toBe('queued one\n\ntyped');
    expect(hub.compose.draftPaths).toEqual(['/p/q.png']);
    expect(hub.compose.walkHistory(1)).toBeUndefined();
  });

  it('join the draft put aside by a walk left for another chat, which going back down brings', async () => {
    const returned: Record<string, unknown[]> = { s1: [{ text: 'queued one', paths: [] }] };
    const { hub } = hubOn('s1', returned);
    hub.transcript.window = { ...hub.transcript.window, rows: [{ kind: 'user', text: 'first sent', o: 0 }] as never };
    hub.compose.draft = 'typed';
    expect(hub.compose.walkHistory(-1)).toBe('first sent');
    hub.compose.switchChat('s1', 's2');
    hub.active = { id: 's2' } as Session;
    await hub.compose.takeReturned('/p', 's1');
    hub.compose.switchChat('s2', 's1');
    hub.active = { id: 's1' } as Session;
    expect(hub.compose.draft).toBe('first sent');
    expect(hub.compose.walkHistory(1)).toBe('queued one\n\ntyped');
  });
});

describe('a send to a chat whose agent is not installed', () => {
  it('sends nothing, keeps the draft and marks the refusal; an installed agent sends', async () => {
    const sent: string[] = [];
    const { client } = fakeCore((cmd, args) => {
      if (cmd === 'chat_send') sent.push(args.text as string);
      return cmd === 'chat_send' ? { mode: 'sent' } : null;
    });
    useBridge(client);
    const hub = new HubState();
    hub.folder = '/p';
    hub.active = { id: 's1', harness: 'codex' } as Session;
    hub.agents.harnesses = [{ id: 'codex', name: 'Codex', installed: false }];
    hub.compose.draft = '/loop 5m check';
    await hub.compose.send();
    expect(sent).toEqual([]);
    expect(hub.compose.draft).toBe('/loop 5m check');
    expect(hub.compose.refusedAt).toBeGreaterThan(0);

    hub.agents.harnesses = [{ id: 'codex', name: 'Codex', installed: true }];
    hub.compose.draft = 'Hello';
    await hub.compose.send();
    expect(sent).toEqual(['Hello']);
  });
});
