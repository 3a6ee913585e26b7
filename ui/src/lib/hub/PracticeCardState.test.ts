import { afterEach, describe, expect, it } from 'vitest';
import { listen, useBridge } from '../bridge';
import type { PracticeCheck } from '../onboarding/practice';
import { fakeCore } from '../../test/FakeSocket';
import { PracticeCardState } from './PracticeCardState.svelte';
import { kPracticeRequest } from './practiceCard';

afterEach(() => useBridge(null));

/** A core with the practice project "/practice"; `checks` answers `practice_check` by chat. */
function practiceCore(checks: Record<string, PracticeCheck>, opts: { setup?: boolean; toSetup?: boolean } = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const { client } = fakeCore((cmd, args) => {
    calls.push([cmd, args]);
    switch (cmd) {
      case 'practice_card_state':
        return { folder: '/practice', setup: opts.setup ?? false };
      case 'practice_check':
        return checks[args.sid as string] ?? { practice: false };
      case 'practice_to_setup':
        return opts.toSetup ?? true;
      default:
        return null;
    }
  });
  useBridge(client);
  return calls;
}

function heard(event: string): unknown[] {
  const got: unknown[] = [];
  void listen(event, (e) => got.push(e.payload));
  return got;
}

describe('the practice card', () => {
  it('shows in the practice project and follows the checks of its chat', async () => {
    const checks: Record<string, PracticeCheck> = {
      s1: {
        practice: true,
        sid: 's1',
        ran: true,
        failed: true,
        reason: 'login_needed',
        harness: 'codex',
        alt: { id: 'claude', name: 'Claude Code' },
      },
    };
    practiceCore(checks);
    const card = new PracticeCardState();
    await card.load();
    expect(card.shownFor('/practice')).toBe(true);
    expect(card.shownFor('/other')).toBe(false);
    await card.check('s1');
    expect(card.state).toMatchObject({ phase: 'failed', reason: 'login_needed', harness: 'codex' });

    // The chat working again, the card waits; another chat's work leaves it.
    card.chatWorks('s2', 'text');
    expect(card.state.phase).toBe('failed');
    card.chatWorks('s1', 'turn_done');
    expect(card.state.phase).toBe('failed');
    card.chatWorks('s1', 'text');
    expect(card.state.phase).toBe('waiting');
    await card.check('s1');

    // Another chat's turn leaves the card; its own turn reads again.
    checks.s1 = { practice: true, sid: 's1', ran: true, harness: 'codex' };
    await card.turnFinished('s2');
    expect(card.state.phase).toBe('failed');
    await card.turnFinished('s1');
    expect(card.state.phase).toBe('replied');
  });

  it('ends when the page changed: the setting is cleared and every window told', async () => {
    const calls = practiceCore({ s1: { practice: true, sid: 's1', ran: true, changed: true } });
    const told = heard('lumo://practice-card');
    const card = new PracticeCardState();
    await card.load();
    await card.check('s1');
    expect(card.shownFor('/practice')).toBe(false);
    expect(calls).toContainEqual(['lumo_config_set', { key: 'practice_card', value: null }]);
    await expect.poll(() => told).toEqual([{ folder: null }]);
  });

  it("waits for a new practice's own chat, not the chat open when it began", async () => {
    // The chat open still is an earlier practice's, which fixed the page.
    const calls = practiceCore({
      old: { practice: true, sid: 'old', ran: true, changed: true },
      new: { practice: true, sid: 'new', ran: false },
    });
    const card = new PracticeCardState();
    card.moved({ folder: '/practice', setup: false }, 'old');
    await card.check('old');
    expect(card.shownFor('/practice')).toBe(true);
    expect(calls.filter(([cmd]) => cmd === 'practice_check' || cmd === 'lumo_config_set')).toEqual([]);
    await card.check('new');
    expect([card.shownFor('/practice'), card.state.phase]).toEqual([true, 'waiting']);

    // Opened again later, the earlier chat is checked as any other.
    await card.check('old');
    expect(card.shownFor('/practice')).toBe(false);
  });

  it('tries again, or with the other agent, with the practice request', async () => {
    const calls = practiceCore({
      s1: {
        practice: true,
        sid: 's1',
        ran: true,
        failed: true,
        harness: 'codex',
        alt: { id: 'claude', name: 'Claude Code' },
      },
    });
    const card = new PracticeCardState();
    await card.load();
    await card.check('s1');
    await card.act('use_alt');
    expect(card.state.phase).toBe('waiting');
    await card.check('s1');
    await card.act('retry');
    const sent = calls.filter(([cmd]) => cmd === 'practice_open' || cmd === 'practice_retry');
    expect(sent).toEqual([
      ['practice_open', { harness: 'claude', text: kPracticeRequest, via: 'card' }],
      ['practice_retry', { sid: 's1', text: kPracticeRequest, via: 'card' }],
    ]);
  });

  it.each([
    [true, [{ action: 'finish_from_card' }]],
    [false, []],
  ])('tells the set-up window of its action only when it was open (%s)', async (open, expected) => {
    const calls = practiceCore({}, { setup: true, toSetup: open });
    const told = heard('lumo://practice-action');
    const card = new PracticeCardState();
    await card.load();
    await card.act('finish_from_card');
    expect(calls).toContainEqual(['practice_to_setup', { action: 'finish_from_card' }]);
    await new Promise((r) => setTimeout(r, 0));
    expect(told).toEqual(expected);
  });

  it('closing records why and ends the card', async () => {
    const calls = practiceCore({ s1: { practice: true, sid: 's1', ran: true, failed: true, reason: 'update_needed' } });
    const card = new PracticeCardState();
    await card.load();
    await card.check('s1');
    await card.dismiss();
    expect(calls).toContainEqual(['practice_note', { action: 'dismiss', from: 'card', reason: 'update_needed' }]);
    expect(card.shownFor('/practice')).toBe(false);
  });
});
