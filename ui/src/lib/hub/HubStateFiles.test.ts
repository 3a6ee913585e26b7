// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { hubCore } from '../../test/hubCore';
import { HubState } from './HubState.svelte';
import type { Session } from './records';

beforeEach(() => localStorage.clear());
afterEach(() => useBridge(null));

function chat(id: string, workspace_id: string | null): Session {
  return { id, status: 'idle', title: id, workspace_id } as unknown as Session;
}

describe("the hub's file tabs and the workspace's files", () => {
  it('moves the tabs under a renamed folder along and closes those under a deleted one', async () => {
    hubCore(() => chat('s1', 'w1'));
    const hub = new HubState();
    await hub.refresh('active');
    hub.showFile({ path: 'b.txt' }, true);
    hub.showFile({ path: 'a/y.txt' }, true);
    hub.showFile({ path: 'a/x.txt', line: 3 }, true);

    hub.filesChanged({ kind: 'rename', path: 'a', to: 'c', dir: true });
    expect(hub.files.of(hub.fileKey!).tabs.map((t) => t.path)).toEqual(['b.txt', 'c/y.txt', 'c/x.txt']);
    expect(hub.openFile).toEqual({ path: 'c/x.txt', line: 3 });

    // A rename of a name that only starts alike moves nothing.
    hub.filesChanged({ kind: 'rename', path: 'c/x', to: 'c/z', dir: false });
    expect(hub.openFile?.path).toBe('c/x.txt');

    hub.filesChanged({ kind: 'delete', path: 'c', dir: true });
    expect(hub.files.of(hub.fileKey!).tabs.map((t) => t.path)).toEqual(['b.txt']);
    expect(hub.openFile).toEqual({ path: 'b.txt' });
    hub.filesChanged({ kind: 'delete', path: 'b.txt', dir: false });
    expect(hub.openFile).toBeNull();
  });

  it("opens a file of another workspace once that workspace's latest chat is the open one", async () => {
    let active = chat('s1', null);
    const opened: string[] = [];
    hubCore(
      () => active,
      (cmd, args) => {
        if (cmd === 'session_new') throw new Error('The workspace is gone.');
        if (cmd !== 'session_open') return undefined;
        opened.push(String(args.sid));
        active = chat(String(args.sid), 'w2');
        return null;
      },
    );
    const hub = new HubState();
    await hub.refresh('active');
    hub.trees.tree = {
      '/p': { ws: [{ id: 'w2', name: 'cart', branch: 'cart' }], sessions: [chat('s1', null), chat('s2', 'w2')] },
    };

    await hub.openFileIn('/p', 'w2', 'docs/guide.md');
    expect(opened).toEqual(['s2']);
    expect(hub.sid).toBe('s2');
    expect(hub.openFile).toEqual({ path: 'docs/guide.md' });
    expect(hub.pendingFile).toBeNull();

    // A workspace whose new chat can't be made opens nothing later.
    await hub.openFileIn('/p', 'w3', 'later.md');
    expect(hub.pendingFile).toBeNull();
    expect(hub.sid).toBe('s2');

    // A file of the open chat's own workspace opens at once.
    await hub.openFileIn('/p', 'w2', 'b.txt');
    expect(opened).toEqual(['s2']);
    expect(hub.openFile).toEqual({ path: 'b.txt' });
  });
});
