// @vitest-environment happy-dom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../../lib/bridge';
import { HubState } from '../../lib/hub/HubState.svelte';
import type { Session } from '../../lib/hub/records';
import { subAgents } from '../../lib/hub/subAgents';
import { hubCore } from '../../test/hubCore';
import SubAgentGroup from './SubAgentGroup.svelte';

let shown: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  useBridge(null);
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("a run of sub-agents' row", () => {
  it('opens the panel at the first sub-agent of its run, counted as one opening', async () => {
    const calls = hubCore(() => ({ id: 's1', status: 'idle', title: 's1' }) as unknown as Session);
    const hub = new HubState();
    await hub.refresh('active');
    const run = [
      ...subAgents([
        { kind: 'tool', tool_kind: 'agent', id: 'a1', text: 'Map the code', sub: { type: 'Explore' }, ts: 1 },
        { kind: 'tool', tool_kind: 'agent', id: 'a2', text: 'Write the tests', sub: { type: 'Explore' }, ts: 2 },
      ]).values(),
    ];
    shown = mount(SubAgentGroup, {
      target: document.body,
      props: { run, onOpen: () => hub.subAgents.open(run[0]!.id) },
    });
    document.querySelector<HTMLButtonElement>('[data-testid="subagent-group"]')!.click();
    flushSync();
    await settle();
    expect([hub.subAgents.shown, hub.subAgents.selected]).toEqual([true, 'a1']);
    const tracked = calls.filter(([cmd]) => cmd === 'analytics_track');
    expect(tracked.map(([, args]) => args.props)).toEqual([{ area: 'chat', action: 'subagent_open' }]);
  });
});
