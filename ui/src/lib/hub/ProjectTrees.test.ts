// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore, type CoreHandler } from '../../test/FakeSocket';
import { HubState } from './HubState.svelte';
import { ProjectActions } from './ProjectActions';
import { ProjectTrees } from './ProjectTrees.svelte';
import { dismissNotice, subscribeNotices } from './notices';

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

  it("shows a failed chat or workspace action as a notice and shows the core's lists either way", async () => {
    const calls = core((cmd) => {
      if (cmd === 'workspace_pin') throw new Error('The workspace is gone.');
      if (cmd === 'lumo_active') return '/p';
      if (cmd === 'session_active') return null;
      if (cmd === 'project_vcs') return { git: true };
      return null;
    });
    const shown: string[] = [];
    const stop = subscribeNotices((list) => {
      for (const notice of list) {
        shown.push(notice.text);
        dismissNotice(notice.id);
      }
    });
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
