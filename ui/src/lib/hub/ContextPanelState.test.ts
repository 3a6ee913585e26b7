import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { ContextPanelState } from './ContextPanelState.svelte';

afterEach(() => useBridge(null));

describe('the context panel', () => {
  it('reads the breakdown on each opening, compacts, and shows a failure in the panel', async () => {
    const calls: [string, Record<string, unknown>][] = [];
    let fail = false;
    const { client } = fakeCore((cmd, args) => {
      calls.push([cmd, args]);
      if (fail) throw new Error('The agent is not running.');
      if (cmd === 'session_context') return { categories: [{ name: 'Messages', tokens: 900 }] };
      if (cmd === 'session_compact') return { compacted: { at: 5, before: 900, after: 100 } };
      return null;
    });
    useBridge(client);
    const panel = new ContextPanelState();
    const opening = panel.toggle('/p', 's1');
    expect([panel.open, panel.loading]).toEqual([true, true]);
    await opening;
    expect([panel.loading, panel.details?.categories?.[0]?.tokens]).toEqual([false, 900]);

    await panel.toggle('/p', 's1');
    expect(panel.open).toBe(false);
    expect(calls).toEqual([['session_context', { folder: '/p', sid: 's1' }]]);

    await panel.compact('/p', 's1');
    expect([panel.compacting, panel.details?.compacted?.after]).toEqual([false, 100]);

    fail = true;
    await panel.toggle('/p', 's1');
    expect([panel.open, panel.loading, panel.error]).toEqual([true, false, 'The agent is not running.']);
    await panel.compact('/p', 's1');
    expect([panel.compacting, panel.error]).toEqual([false, 'The agent is not running.']);
    // The last breakdown read stays shown.
    expect(panel.details?.compacted?.after).toBe(100);
  });
});
