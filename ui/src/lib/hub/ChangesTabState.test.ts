// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { hubCore } from '../../test/hubCore';
import { HubState } from './HubState.svelte';
import { collectNotices } from '../../test/collectNotices';
import type { Session } from './records';

afterEach(() => useBridge(null));

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let open: Session | null = null;
const chat = (id: string) => ({ id, status: 'idle', title: id, workspace_id: 'w1' }) as unknown as Session;

/** A hub with chat `s1` of workspace `w1` open; turn 3's diff fails, the others list `n`.ts. */
async function openHub() {
  open = chat('s1');
  const calls = hubCore(
    () => open,
    (cmd, args) => {
      if (cmd === 'workspace_changes') return [{ path: 'all.ts', status: 'M', added: 1, removed: 0 }];
      if (cmd === 'checkpoints_list')
        return [
          { n: 2, prompt: 'Tidy up', ts: 2 },
          { n: 1, prompt: 'Write the notes\nand test them', ts: 1 },
        ];
      if (cmd !== 'turn_diff') return undefined;
      if (args.n === 3) throw new Error('That turn has no snapshot.');
      return {
        since: `c${args.n}`,
        until: args.n === 2 ? null : `c${Number(args.n) + 1}`,
        files: [{ path: `${args.n}.ts` }],
      };
    },
  );
  const hub = new HubState();
  await hub.refresh('active');
  await settle();
  return { hub, calls };
}

describe("the Changes tab's choice", () => {
  it("lists a turn's files, opens them over its range, and goes back to the workspace's", async () => {
    const { hub, calls } = await openHub();
    const tab = hub.changesTab;
    expect(tab.files.map((f) => f.path)).toEqual(['all.ts']);

    await tab.pick(1);
    expect(calls.filter(([cmd]) => cmd === 'turn_diff').map(([, args]) => args)).toEqual([
      { folder: '/p', id: 'w1', sid: 's1', n: 1 },
    ]);
    expect([tab.turn, tab.files.map((f) => f.path), tab.rangeOf()]).toEqual([
      1,
      ['1.ts'],
      { since: 'c1', until: 'c2' },
    ]);

    await tab.pick(null);
    expect([tab.turn, tab.files.map((f) => f.path), tab.rangeOf()]).toEqual([null, ['all.ts'], null]);
  });

  it("reads the latest turn's changes again, but not an earlier turn's", async () => {
    const { hub, calls } = await openHub();
    const tab = hub.changesTab;
    const reads = () => calls.filter(([cmd]) => cmd === 'turn_diff').length;
    await tab.pick(1);
    await tab.refresh();
    expect(reads()).toBe(1);
    await tab.pick(2);
    await tab.refresh();
    expect([reads(), tab.turn, tab.files.map((f) => f.path)]).toEqual([3, 2, ['2.ts']]);
  });

  it("counts and steps an open file among the chosen turn's files, labelled, only while it shows over that turn", async () => {
    const { hub } = await openHub();
    const tab = hub.changesTab;
    const workspace = { files: [{ path: 'all.ts', status: 'M', added: 1, removed: 0 }], range: null, label: null };
    await tab.pick(1);
    expect(tab.listOf({ since: 'c1', until: 'c2' })).toEqual({
      files: [{ path: '1.ts' }],
      range: { since: 'c1', until: 'c2' },
      label: 'Turn 1 · Write the notes',
    });
    expect(tab.listOf({})).toEqual(workspace);

    // Another turn chosen meanwhile: the file still shown over turn 1 counts among all the changes.
    await tab.pick(2);
    expect(tab.listOf({ since: 'c1', until: 'c2' })).toEqual(workspace);
    expect(tab.listOf({ since: 'c2' }).label).toBe('Turn 2 · Tidy up');
  });

  it('drops the answer for a turn or chat left meanwhile', async () => {
    const { hub } = await openHub();
    const tab = hub.changesTab;
    const first = tab.pick(1);
    const second = tab.pick(2);
    await Promise.all([first, second]);
    expect([tab.turn, tab.files.map((f) => f.path)]).toEqual([2, ['2.ts']]);

    // Another chat opens while a turn's changes are on their way: it shows all of its changes.
    const late = tab.pick(1);
    open = chat('s2');
    await hub.refresh('active');
    await late;
    expect([tab.turn, tab.diff, tab.files.map((f) => f.path)]).toEqual([null, null, ['all.ts']]);
  });

  it("says why a turn's changes can't be read and goes back to all changes", async () => {
    const { hub } = await openHub();
    const { texts, stop } = collectNotices();
    await hub.changesTab.pick(3);
    stop();
    expect(hub.changesTab.turn).toBeNull();
    expect(texts).toContain('That turn has no snapshot.');
  });

  it("opens a file of a turn's entry over that turn, in the Changes tab", async () => {
    const { hub } = await openHub();
    hub.layout.setPanes({ left: true, right: false });
    hub.layout.rightTab = 'files';
    await hub.changesTab.openTurnFile('src/2.ts', 2);
    expect([hub.layout.panes.right, hub.layout.rightTab, hub.changesTab.turn]).toEqual([true, 'changes', 2]);
    expect(hub.openFile).toEqual({ path: 'src/2.ts', since: 'c2', until: null });

    // Without the turn's snapshots the file opens as it is now.
    await hub.changesTab.openTurnFile('src/3.ts', 3);
    expect([hub.changesTab.turn, hub.openFile]).toEqual([null, { path: 'src/3.ts' }]);
  });
});
