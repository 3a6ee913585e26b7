// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore, type CoreHandler } from '../../test/FakeSocket';
import { HubState } from './HubState.svelte';
import { ProjectActions } from './ProjectActions';
import { ProjectTrees } from './ProjectTrees.svelte';
import { kFirstPage, kRestPage } from './chatList';
import { collectNotices } from '../../test/collectNotices';

afterEach(() => useBridge(null));

function core(handle: CoreHandler) {
  const calls: [string, Record<string, unknown>][] = [];
  const { client } = fakeCore((cmd, args) => {
    calls.push([cmd, args]);
    return handle(cmd, args);
  });
  useBridge(client);
  return calls;
}

const session = (id: string, updated: number) => ({ id, updated, title: id });

describe("the hub's projects", () => {
  it('loads the recent projects with their trees, and keeps a tree that did not change', async () => {
    let version = 1;
    core((cmd, args) => {
      if (cmd === 'projects_recent') return [{ folder: '/a', name: 'a' }];
      if (cmd === 'attention_list') return ['c2'];
      if (cmd === 'workspaces_list')
        return [
          { id: 'old', updated: 1 },
          { id: 'new', updated: 5 },
        ];
      if (cmd === 'sessions_changes')
        return args.since === 0
          ? { gen: 1, version, reset: true, rows: [session('c2', 2), session('c1', 1)], gone: [] }
          : { gen: 1, version, reset: false, rows: [], gone: [] };
      return null;
    });
    const trees = new ProjectTrees();
    await trees.load(null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const tree = trees.tree['/a']!;
    expect(tree.ws.map((w) => w.id)).toEqual(['new', 'old']);
    expect(tree.sessions.map((c) => c.id)).toEqual(['c2', 'c1']);
    expect(trees.needs).toEqual({ c2: true });
    const view = trees.viewOf('/a');
    await trees.load(['/a']);
    expect([trees.tree['/a'] === tree, trees.viewOf('/a') === view]).toEqual([true, true]);
    // A chat that starts waiting makes the view again.
    trees.onAttention({ sid: 'c1', need: true });
    expect(trees.viewOf('/a') === view).toBe(false);
    trees.onAttention({ sid: 'c2', need: false });
    expect(trees.needs).toEqual({ c1: true });
  });

  it("shows a new list's first page at once and takes the rest page after page, into the tree", async () => {
    const all = Array.from({ length: 5 }, (_, i) => session(`c${i}`, 10 - i));
    const asked: Record<string, unknown>[] = [];
    core((cmd, args) => {
      if (cmd === 'projects_recent') return [{ folder: '/a', name: 'a' }];
      if (cmd !== 'sessions_changes') return cmd === 'attention_list' ? [] : null;
      asked.push(args);
      // Pages of two after the first, each from where the window says its list ends.
      if (!args.after) return { gen: 1, version: 1, reset: true, rows: all.slice(0, 2), gone: [], more: 'c1' };
      const from = all.findIndex((c) => c.id === args.after) + 1;
      const rows = all.slice(from, from + 2);
      const more = from + 2 < all.length ? rows.at(-1)!.id : null;
      return { gen: 1, version: 1, reset: false, rows, gone: [], more };
    });
    const trees = new ProjectTrees();
    await trees.load(null);
    expect(trees.tree['/a']!.sessions.map((c) => c.id)).toEqual(['c0', 'c1']);
    await vi.waitFor(() => expect(trees.tree['/a']!.sessions.map((c) => c.id)).toEqual(all.map((c) => c.id)));
    expect(asked.map((a) => [a.limit, a.after ?? null])).toEqual([
      [kFirstPage, null],
      [kRestPage, 'c1'],
      [kRestPage, 'c3'],
    ]);
  });

  it("shows a failed chat or workspace action as a notice and shows the core's lists either way", async () => {
    const calls = core((cmd) => {
      if (cmd === 'workspace_pin') throw new Error('The workspace is gone.');
      if (cmd === 'lumo_active') return '/p';
      if (cmd === 'session_active') return null;
      if (cmd === 'project_vcs') return { git: true };
      return null;
    });
    const { texts: shown, stop } = collectNotices();
    const hub = new HubState();
    const actions = new ProjectActions(hub);
    await actions.pinWorkspace('/p', 'w1', 'top');
    stop();
    expect(shown).toEqual(['The workspace is gone.']);
    const asked = calls.map(([cmd]) => cmd);
    expect(asked.indexOf('workspace_pin')).toBeLessThan(asked.indexOf('projects_recent'));
    expect(asked).toContain('session_active');
  });
});
