// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { hubCore } from '../../test/hubCore';
import { ChatHeaderState } from './ChatHeaderState.svelte';
import { HubState } from './HubState.svelte';

afterEach(() => useBridge(null));

const kRenames = ['workspace_rename', 'workspace_rename_branch', 'pr_status'];

/** A hub on project "/p" with chat "s1" of workspace "w1" open; `refuse`: a rename's error text. */
async function header(refuse: string | null = null) {
  const calls = hubCore(
    () => ({ id: 's1', workspace_id: 'w1' }),
    (cmd) => {
      if (refuse && cmd.startsWith('workspace_rename')) throw new Error(refuse);
      if (cmd === 'pr_status') return { number: 4, title: 'T', url: 'u', state: 'OPEN' };
      if (cmd === 'pr_comments') return [];
      if (cmd === 'transcript_since') return { rows: [], offset: 0, gen: 1 };
      return undefined;
    },
  );
  const hub = new HubState();
  await hub.fullRefresh();
  const sent = () => calls.filter(([cmd]) => kRenames.includes(cmd));
  return { hub, state: new ChatHeaderState(hub), sent };
}

describe("the header's renames", () => {
  it('send the trimmed name, and nothing for an empty or unchanged one', async () => {
    const { state, sent } = await header();
    state.editing = 'workspace';
    await state.renameWorkspace('/p', 'w1', '   ', 'parser');
    await state.renameWorkspace('/p', 'w1', 'parser', 'parser');
    await state.renameBranch('/p', 'w1', 'fix-typo', 'fix-typo');
    expect([state.editing, sent()]).toEqual([null, []]);

    await state.renameWorkspace('/p', 'w1', ' lexer ', 'parser');
    expect(sent()).toEqual([['workspace_rename', { folder: '/p', id: 'w1', name: 'lexer' }]]);
  });

  it("read the pull request again after the branch's rename", async () => {
    const { hub, state, sent } = await header();
    await state.renameBranch('/p', 'w1', ' lexer ', 'parser');
    expect(sent()).toEqual([
      ['workspace_rename_branch', { folder: '/p', id: 'w1', name: 'lexer' }],
      ['pr_status', { folder: '/p', id: 'w1' }],
    ]);
    expect(hub.pulls.pr?.number).toBe(4);
  });

  it("show the core's error for its workspace only, until another workspace shows", async () => {
    const { state } = await header('Error: another workspace is already called "lexer"');
    await state.renameWorkspace('/p', 'w1', 'lexer', 'parser');
    expect(state.errorFor('/p', 'w1')).toBe('another workspace is already called "lexer"');
    expect(state.errorFor('/p', 'w2')).toBe('');
    state.showing('/p', 'w1');
    expect(state.errorFor('/p', 'w1')).not.toBe('');
    state.showing('/p', 'w2');
    state.showing('/p', 'w1');
    expect(state.errorFor('/p', 'w1')).toBe('');
  });
});
