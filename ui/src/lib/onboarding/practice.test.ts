import { describe, expect, it } from 'vitest';
import {
  kPracticeStart,
  practiceActions,
  practiceAfterTurn,
  practiceOnEntry,
  practiceStatus,
  type Practice,
} from './practice';

const check = { practice: true, folder: '/p', sid: 's1', harness: 'codex', ran: true, running: false };

describe('the practice', () => {
  it.each<[string, Record<string, unknown>, string]>([
    ['no practice folder', { practice: false }, 'start'],
    ['no chat yet', { practice: true, folder: '/p', changed: false }, 'start'],
    ['not run yet', { ...check, ran: false }, 'waiting'],
    ['still running', { ...check, running: true }, 'waiting'],
    ['changed the page', { ...check, changed: true, fixed: true }, 'done'],
    ['failed', { ...check, failed: true, reason: 'login_needed' }, 'failed'],
    ['replied', { ...check }, 'replied'],
  ])('on entering the step: %s gives %s', (_name, answer, phase) => {
    expect(practiceOnEntry(kPracticeStart, answer as never).phase).toBe(phase);
  });

  it('takes over the turn outcome after a turn of the practice chat', () => {
    const waiting: Practice = { ...kPracticeStart, phase: 'waiting', sid: 's1', folder: '/p' };
    const alt = { id: 'claude', name: 'Claude Code' };
    const failed = practiceAfterTurn(waiting, { ...check, failed: true, reason: 'update_needed', alt } as never);
    expect(failed).toMatchObject({ phase: 'failed', reason: 'update_needed', agent: 'codex', alt });
    expect(practiceStatus(failed)).toBe('Codex needs an update — the chat shows how.');
    expect(practiceActions(failed).map((a) => a.label)).toEqual(['Use Claude Code', 'Try again', 'Continue anyway']);
    const done = practiceAfterTurn(waiting, { ...check, changed: true, fixed: false } as never);
    expect(practiceStatus(done)).toBe("Done — the agent changed the page. That's the whole loop.");
    expect(practiceActions(done).map((a) => a.label)).toEqual(['Continue']);
  });

  it.each<[Partial<Practice>, string]>([
    [{ phase: 'done', fixed: true }, "Done — the button says Order now. That's the whole loop."],
    [{ phase: 'asking' }, 'The agent is asking you something — answer it in the Hub.'],
    [{ phase: 'replied' }, 'The agent replied without changing the page.'],
    [{ phase: 'failed', reason: 'login_needed', agent: 'claude' }, "Claude Code isn't signed in — the chat shows how."],
    [{ phase: 'failed', reason: 'provider_signin', agent: 'pi' }, "pi's sign-in was refused — the chat shows how."],
    [{ phase: 'failed', reason: 'login_needed', agent: 'mystery' }, "The agent isn't signed in — the chat shows how."],
    [{ phase: 'failed', reason: 'error', agent: 'codex' }, "That didn't work — the chat says why."],
    [{ phase: 'waiting' }, 'No need to wait — Continue, and the practice stays open in the Hub.'],
  ])('says %j', (fields, text) => {
    expect(practiceStatus({ ...kPracticeStart, ...fields })).toBe(text);
  });

  it('offers Try again first after a reply or a failure without another agent', () => {
    for (const phase of ['replied', 'failed'] as const)
      expect(practiceActions({ ...kPracticeStart, phase }).map((a) => a.action)).toEqual(['retry', 'continue_anyway']);
    expect(practiceActions(kPracticeStart).map((a) => a.label)).toEqual(['Open practice project']);
    expect(practiceActions({ ...kPracticeStart, phase: 'waiting' }).map((a) => a.label)).toEqual(['Continue']);
  });
});
