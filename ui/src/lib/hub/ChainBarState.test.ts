import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { ChainBarState } from './ChainBarState.svelte';
import { pageNotices } from './notices';

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => {
  useBridge(null);
  vi.restoreAllMocks();
});

const chain = (id: string, status: string) => ({ id, folder: '/p', status, steps: [] });

describe("the chain bar's chains", () => {
  it('sends one control at a time, shows its answer, and reads the chains again', async () => {
    let status = 'paused';
    let refuse = false;
    const calls: [string, Record<string, unknown>][] = [];
    const { client } = fakeCore((cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'chain_list') return [chain('c1', status)];
      if (cmd === 'chain_control') {
        if (refuse) throw new Error('The chain is over.');
        status = 'running';
        return 'The chain goes on.';
      }
      return null;
    });
    useBridge(client);
    const chains = new ChainBarState();
    await chains.load();
    expect(chains.chains.map((c) => c.status)).toEqual(['paused']);

    const sent = chains.control('c1', 'continue');
    expect(chains.busy).toBe(true);
    await chains.control('c1', 'cancel');
    await sent;
    expect(calls.filter(([cmd]) => cmd === 'chain_control')).toEqual([
      ['chain_control', { id: 'c1', action: 'continue' }],
    ]);
    expect(pageNotices.notices.at(-1)).toMatchObject({ text: 'The chain goes on.', kind: 'info' });
    await chains.load();
    expect([chains.busy, chains.chains[0]?.status]).toEqual([false, 'running']);

    refuse = true;
    await chains.control('c1', 'hand_over');
    expect(pageNotices.notices.at(-1)).toMatchObject({ text: 'The chain is over.', kind: 'error' });
    expect(chains.busy).toBe(false);
  });

  it('keeps the chains it knows when a read fails', async () => {
    let fail = false;
    const { client } = fakeCore((cmd) => {
      if (cmd !== 'chain_list') return null;
      if (fail) throw new Error('offline');
      return [chain('c1', 'running')];
    });
    useBridge(client);
    const chains = new ChainBarState();
    await chains.load();
    fail = true;
    await chains.load();
    expect(chains.chains.map((c) => c.id)).toEqual(['c1']);
  });
});
