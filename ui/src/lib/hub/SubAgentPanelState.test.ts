// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { hubCore } from '../../test/hubCore';
import { HubState } from './HubState.svelte';
import type { Session } from './records';
import { subAgents } from './subAgents';

afterEach(() => useBridge(null));

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const chat = (id: string) => ({ id, status: 'idle', title: id }) as unknown as Session;

describe("the sub-agent panel's state", () => {
  it('shows over the chat it was opened in, at the sub-agent chosen', async () => {
    let open = chat('s1');
    hubCore(() => open);
    const hub = new HubState();
    await hub.refresh('active');
    const panel = hub.subAgents;
    expect([panel.shown, panel.selected]).toEqual([false, null]);

    panel.open('a1');
    expect([panel.shown, panel.selected]).toEqual([true, 'a1']);
    panel.select('a2');
    expect(panel.selected).toBe('a2');

    open = chat('s2');
    await hub.refresh('active');
    expect([panel.shown, panel.selected]).toEqual([false, null]);
    // Choosing a sub-agent of a panel not on show does nothing.
    panel.select('a3');
    panel.open();
    expect([panel.shown, panel.selected]).toEqual([true, null]);
    panel.close();
    expect(panel.shown).toBe(false);
  });

  it('messages and stops a sub-agent through the main chat, leaving the box as it was', async () => {
    const calls = hubCore(
      () => chat('s1'),
      (cmd) => {
        if (cmd === 'chat_send') return { mode: 'sent' };
        if (cmd === 'transcript_since') return { rows: [], offset: 10, gen: 1 };
        return undefined;
      },
    );
    const hub = new HubState();
    await hub.refresh('active');
    hub.compose.draft = 'half a thought';
    const sub = subAgents([
      { kind: 'tool', tool_kind: 'agent', id: 'a1', text: 'Find the bug', sub: { type: 'Explore' }, ts: 1 },
    ]).get('a1')!;
    await hub.subAgents.send(sub, 'Look in src only');
    await hub.subAgents.stop(sub);
    await settle();
    expect(calls.filter(([cmd]) => cmd === 'chat_send').map(([, args]) => args.text)).toEqual([
      'For the Explore subagent working on “Find the bug”: Look in src only',
      'Stop the Explore subagent working on “Find the bug” now (your task-stop tool) and keep the others going.',
    ]);
    expect(hub.compose.draft).toBe('half a thought');
  });
});
