import { describe, expect, it } from 'vitest';
import { fixButtons, freeModelQuestion } from './outcomeFixes';
import type { Entry } from './transcript';

// Outcome entries as the turn runner writes them.
const entry = (kind: string, more: Record<string, unknown> = {}): Entry => ({ kind, ts: 1, text: 'x', ...more });
const labels = (e: Entry, chat = 'claude', answered = false, canRetry = true): string[] =>
  fixButtons(e, chat, answered, canRetry).map((b) => b.label);

describe('outcome fixes', () => {
  it.each([
    ['update_needed', { harness: 'claude', model: 'claude-opus-4-7' }, 'claude', ['Update', 'Use Opus for now']],
    ['update_needed', { harness: 'claude', model: 'opus[1m]' }, 'claude', ['Update']],
    ['update_needed', { harness: 'claude', model: null }, 'claude', ['Update']],
    ['model_unavailable', { harness: 'claude', model: 'opus' }, 'claude', ['Continue with Sonnet', 'Try again']],
    ['model_unavailable', { harness: 'codex', model: 'gpt-9' }, 'codex', ["Use Codex's default", 'Pick another model']],
    [
      'provider_signin',
      { harness: 'opencode', provider: 'openai', free: true, free_name: 'Big Pickle' },
      'opencode',
      ["Use OpenCode's free model", 'Fix in OpenCode', 'Try again'],
    ],
    [
      'provider_signin',
      { harness: 'opencode', provider: '', free: false, free_name: '' },
      'opencode',
      ['Fix in OpenCode', 'Try again'],
    ],
    [
      'model_older',
      { harness: 'claude', used: 'Opus 4.6', newer: 'Opus 4.7' },
      'claude',
      ['Update Claude Code', 'Keep Opus 4.6', 'Use Sonnet instead'],
    ],
    ['model_older', { harness: 'claude' }, 'claude', ['Update Claude Code', 'Keep this model', 'Use Sonnet instead']],
    ['login_needed', { harness: 'codex', account: 'work' }, 'codex', ['Open login']],
    // An entry without its agent is the chat's.
    ['model_unavailable', {}, 'pi', ["Use pi's default", 'Pick another model']],
  ])('%s %o offers %o', (kind, more, chat, buttons) => {
    expect(labels(entry(kind, more), chat)).toEqual(buttons);
  });

  it('shows no model fixes once one was chosen, but keeps the update and the login', () => {
    const cases: [Entry, string[]][] = [
      [entry('update_needed', { model: 'claude-opus-4-7' }), ['Update']],
      [entry('model_unavailable', { harness: 'claude' }), []],
      [entry('provider_signin', { free: true }), []],
      [entry('model_older', { used: 'Opus 4.6' }), []],
      [entry('login_needed', {}), ['Open login']],
    ];
    for (const [e, buttons] of cases) expect(labels(e, 'claude', true)).toEqual(buttons);
  });

  it('leaves out Try again when the turn has no request to send again', () => {
    expect(labels(entry('model_unavailable', { harness: 'claude' }), 'claude', false, false)).toEqual([
      'Continue with Sonnet',
    ]);
  });

  it('sends each choice with what the core needs', () => {
    const actions = (e: Entry, chat: string) => fixButtons(e, chat, false, true).map((b) => b.action);
    expect(actions(entry('model_older', { used: 'Opus 4.6' }), 'claude')).toEqual([
      { type: 'choice', choice: 'update', retry: false },
      { type: 'choice', choice: 'keep', retry: false },
      { type: 'choice', choice: 'sonnet', retry: false },
    ]);
    expect(actions(entry('update_needed', { harness: 'codex', model: 'x' }), 'claude')[0]).toEqual({
      type: 'update',
      harness: 'codex',
    });
    expect(actions(entry('login_needed', { harness: 'codex', account: '' }), 'claude')).toEqual([
      { type: 'login', harness: 'codex', account: 'default' },
    ]);
    const titles = fixButtons(entry('provider_signin', { harness: 'opencode', free: true }), 'opencode', false, true);
    expect(titles.map((b) => b.title)).toEqual([
      "Its free model — OpenCode's own free model",
      "OpenCode's login, in Terminal — fix the provider's key or sign-in there",
      'Send your message again (after fixing the sign-in)',
    ]);
  });

  it('asks what the free model is for, with its id and name', () => {
    const named = freeModelQuestion(
      entry('provider_signin', {
        harness: 'opencode',
        free: true,
        free_model: 'opencode/big-pickle',
        free_name: 'Big Pickle',
      }),
      'opencode',
    );
    expect(named.text).toBe("Big Pickle is OpenCode's own free model (OpenCode's terms apply). Use it for:");
    expect(named.buttons.map((b) => [b.label, b.action])).toEqual([
      ['This chat', { type: 'choice', choice: 'free', retry: true, model: 'opencode/big-pickle', name: 'Big Pickle' }],
      [
        'All new OpenCode chats',
        { type: 'choice', choice: 'free_all', retry: true, model: 'opencode/big-pickle', name: 'Big Pickle' },
      ],
    ]);
    expect(freeModelQuestion(entry('provider_signin', { free: true }), 'opencode').text).toBe(
      "The free model is OpenCode's own free model (OpenCode's terms apply). Use it for:",
    );
  });
});
