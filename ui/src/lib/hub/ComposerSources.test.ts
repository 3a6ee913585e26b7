import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { AgentCommandList } from './ComposerSources.svelte';

afterEach(() => useBridge(null));

describe("the agent's command list", () => {
  it('keeps only the answer for the pair shown, asks again on request, and has none after a failure', async () => {
    let calls = 0;
    const { client } = fakeCore((cmd, args) => {
      if (cmd !== 'agent_commands') return null;
      calls++;
      if (args.harness === 'pi') throw new Error('no list');
      return [{ name: `${args.harness}-${calls}` }];
    });
    useBridge(client);
    const list = new AgentCommandList();
    // The answer for the first pair arrives after the second pair was asked for: it is dropped.
    const first = list.load('/p', 'claude');
    const second = list.load('/p', 'codex');
    await Promise.all([first, second]);
    expect(list.commands.map((c) => c.name)).toEqual(['codex-2']);
    expect(list.matches({ folder: '/p', harness: 'codex' })).toBe(true);
    expect(list.matches({ folder: '/p', harness: 'claude' })).toBe(false);

    await list.load('/p', 'codex');
    expect(calls).toBe(2);
    await list.load('/p', 'codex', true);
    expect(list.commands.map((c) => c.name)).toEqual(['codex-3']);

    await list.load('/p', 'pi');
    expect(list.commands).toEqual([]);
  });
});
