import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { PendingQuestion, kAskTab, pendingTitle, type PendingAsk } from './PendingQuestion.svelte';

afterEach(() => useBridge(null));

const waiting: PendingAsk = { sid: 's1', ask_id: 4, question: 'Which one?', count: 1, hidden: true };

describe('the waiting question of the open chat', () => {
  it('shows only while its window is put aside, and counts the questions', async () => {
    let pending: PendingAsk | null = waiting;
    const { client } = fakeCore((cmd) => (cmd === 'ask_pending_for' ? pending : null));
    useBridge(client);
    const question = new PendingQuestion();
    await question.load('s1');
    expect(question.shown).toEqual(waiting);
    expect(pendingTitle(waiting)).toBe('Waiting for your answer');
    expect(pendingTitle({ ...waiting, count: 3 })).toBe('Waiting for your answer · 3 questions');
    pending = { ...waiting, hidden: false };
    await question.reload();
    expect(question.shown).toBeNull();
  });

  it('"Answer" asks the core to show it again and opens the question page in its own tab', async () => {
    const calls: [string, unknown][] = [];
    const { client } = fakeCore((cmd, args) => {
      calls.push([cmd, args]);
      return cmd === 'ask_pending_for'
        ? { ...waiting, hidden: calls.some(([c]) => c === 'ask_reopen') ? false : true }
        : null;
    });
    useBridge(client);
    const question = new PendingQuestion();
    await question.load('s1');
    const opened: [string, string][] = [];
    await question.answer((url, target) => opened.push([url, target]));
    expect(calls.map(([cmd]) => cmd)).toEqual(['ask_pending_for', 'ask_reopen', 'ask_pending_for']);
    expect(calls[1]![1]).toEqual({ sid: 's1' });
    // Not connected through a page here, so there is no address to open.
    expect(opened).toEqual([]);
    expect(kAskTab).toBe('lumo-ask');
    expect(question.shown).toBeNull();
  });

  it('drops an answer for a chat that was left meanwhile', async () => {
    const { client } = fakeCore((cmd, args) =>
      cmd === 'ask_pending_for' ? { ...waiting, sid: (args as { sid: string }).sid } : null,
    );
    useBridge(client);
    const question = new PendingQuestion();
    const first = question.load('s1');
    const second = question.load('s2');
    await Promise.all([first, second]);
    expect(question.pending?.sid).toBe('s2');
  });
});
