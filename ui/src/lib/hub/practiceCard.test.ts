import { describe, expect, it } from 'vitest';
import {
  afterCheck,
  kPracticeWaiting,
  practiceCardButtons,
  practiceCardStatus,
  type PracticeProgress,
} from './practiceCard';

const alt = { id: 'claude', name: 'Claude Code' };
const failed = (reason: string | null, harness: string | null = 'codex'): PracticeProgress => ({
  phase: 'failed',
  reason,
  harness,
  alt: null,
});

describe('afterCheck', () => {
  it.each([
    ['the page changed', { changed: true, ran: true }, 'done'],
    ['nothing ran yet', { ran: false }, 'waiting'],
    ['the turn still runs', { ran: true, running: true, failed: true }, 'waiting'],
    ['the turn failed', { ran: true, failed: true, reason: 'login_needed' }, 'failed'],
    ['the agent only replied', { ran: true }, 'replied'],
  ])('%s', (_, check, phase) => {
    const next = afterCheck({ practice: true, sid: 's1', harness: 'codex', alt, ...check });
    expect(next === 'done' ? 'done' : next?.phase).toBe(phase);
    if (next !== 'done') expect(next).toMatchObject({ harness: 'codex', alt });
  });

  it('ignores a check that is not about a practice chat', () => {
    expect(afterCheck({ practice: false })).toBeNull();
    expect(afterCheck({ practice: true, folder: '/p', changed: false })).toBeNull();
  });
});

describe('practiceCardStatus', () => {
  it.each<[PracticeProgress, string]>([
    [kPracticeWaiting, 'Say it, or type it below — or ask for anything you like.'],
    [{ ...kPracticeWaiting, phase: 'replied' }, 'The agent replied without changing the page.'],
    [failed('login_needed'), "Codex isn't signed in — the chat shows how."],
    [failed('update_needed', 'claude'), 'Claude Code needs an update — the chat shows how.'],
    [failed('provider_signin', 'gemini'), "Antigravity's sign-in was refused — the chat shows how."],
    [failed('login_needed', null), "The agent isn't signed in — the chat shows how."],
    [failed('login_needed', 'someone'), "The agent isn't signed in — the chat shows how."],
    [failed('crashed'), "That didn't work — the chat says why."],
  ])('%j', (state, text) => {
    expect(practiceCardStatus(state)).toBe(text);
  });
});

describe('practiceCardButtons', () => {
  const labels = (state: PracticeProgress, setup: boolean) => practiceCardButtons(state, setup).map((b) => b.label);
  it.each<[string, PracticeProgress, boolean, string[]]>([
    ['waiting', kPracticeWaiting, false, []],
    ['replied', { ...kPracticeWaiting, phase: 'replied' }, false, ['Try again']],
    ['failed', failed(null), false, ['Try again']],
    ['failed with another agent', { ...failed('login_needed'), alt }, false, ['Use Claude Code', 'Try again']],
    ['replied during set-up', { ...kPracticeWaiting, phase: 'replied' }, true, ['Try again', 'Continue anyway']],
    [
      'failed with another agent during set-up',
      { ...failed('login_needed'), alt },
      true,
      ['Use Claude Code', 'Try again', 'Continue anyway'],
    ],
    ['waiting during set-up', kPracticeWaiting, true, ['Back to setup', 'Finish setup']],
  ])('%s', (_, state, setup, expected) => {
    expect(labels(state, setup)).toEqual(expected);
  });

  it('sends the set-up window its own actions', () => {
    expect(practiceCardButtons(kPracticeWaiting, true).map((b) => b.action)).toEqual([
      'back_to_setup',
      'finish_from_card',
    ]);
    expect(practiceCardButtons(failed(null), true).map((b) => b.action)).toEqual(['retry', 'continue_anyway']);
  });
});
