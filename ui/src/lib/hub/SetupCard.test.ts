import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { SetupCard, setupCardHead, setupCardWait } from './SetupCard.svelte';
import type { SetupStatus } from './bottomPanel';

afterEach(() => useBridge(null));

const couldntMake: SetupStatus = {
  state: 'failed',
  output: ["fatal: not a valid object name: 'main'"],
  code: null,
  label: "Couldn't make the workspace.",
};

describe("the card of the open chat's workspace set-up", () => {
  it('words the heading and the wait by the label and the exit code', () => {
    const cases: [SetupStatus, string, string][] = [
      [
        couldntMake,
        "Couldn't make the workspace.",
        'What you send waits until you continue — it then works in the project folder.',
      ],
      [{ state: 'failed', code: 2 }, 'Setup failed (exit 2).', 'What you send waits until you continue.'],
      [{ state: 'failed' }, 'Setup failed.', 'What you send waits until you continue.'],
      [{ state: 'running' }, 'Setting up the workspace…', 'What you send waits until you continue.'],
    ];
    for (const [setup, head, wait] of cases) {
      expect(setupCardHead(setup)).toBe(head);
      expect(setupCardWait(setup)).toBe(wait);
    }
  });

  it('shows while the set-up runs or failed, and "Continue anyway" lets the waiting requests go on', async () => {
    let setup: SetupStatus = couldntMake;
    const calls: [string, unknown][] = [];
    const { client } = fakeCore((cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'setup_continue') setup = { state: 'none' };
      return cmd === 'setup_status' ? setup : null;
    });
    useBridge(client);
    const card = new SetupCard();
    await card.load('/p', 's1');
    expect(card.setup).toEqual(couldntMake);
    await card.continueAnyway();
    expect(calls).toEqual([
      ['setup_status', { folder: '/p', sid: 's1' }],
      ['setup_continue', { folder: '/p', sid: 's1' }],
      ['setup_status', { folder: '/p', sid: 's1' }],
    ]);
    expect(card.setup).toBeNull();
    // A set-up that is done or none shows nothing; an event for another chat reads nothing.
    setup = { state: 'done' };
    await card.reload('s1');
    expect(card.setup).toBeNull();
    await card.reload('s2');
    expect(calls.length).toBe(4);
  });

  it('drops an answer for a chat that was left meanwhile', async () => {
    const { client } = fakeCore((cmd, args) =>
      cmd === 'setup_status' ? { state: 'running', label: (args as { sid: string }).sid } : null,
    );
    useBridge(client);
    const card = new SetupCard();
    await Promise.all([card.load('/p', 's1'), card.load('/p', 's2')]);
    expect(card.setup?.label).toBe('s2');
  });
});
