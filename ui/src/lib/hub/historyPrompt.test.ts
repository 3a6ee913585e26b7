import { describe, expect, it } from 'vitest';
import { canTurnOn, isEmailLike, keptText, worthOffering, type HistoryStatus } from './historyPrompt';

const plain: HistoryStatus = {
  git: false,
  refuse: null,
  needs_name: true,
  needs_email: true,
  name_guess: '',
  has_gitignore: false,
  left_out: [],
  no_ask: false,
};

describe('history prompt', () => {
  it('takes an e-mail of the needed form only', () => {
    const cases: [string, boolean][] = [
      ['ada@example.com', true],
      ['  ada@example.com ', true],
      ['ada@example', false],
      ['ada@.com', false],
      ['ada@example.', false],
      ['@example.com', false],
      ['a da@example.com', false],
      ['ada@@example.com', false],
      ['ada@a.b', true],
    ];
    for (const [text, ok] of cases) expect(isEmailLike(text), text).toBe(ok);
  });

  it('turns on only with what git lacks', () => {
    expect(canTurnOn(null, 'Ada', 'ada@example.com')).toBe(false);
    expect(canTurnOn(plain, ' ', 'ada@example.com')).toBe(false);
    expect(canTurnOn(plain, 'Ada', 'ada@')).toBe(false);
    expect(canTurnOn(plain, 'Ada', 'ada@example.com')).toBe(true);
    expect(canTurnOn({ ...plain, needs_name: false, needs_email: false }, '', '')).toBe(true);
    expect(canTurnOn({ ...plain, refuse: 'No.' }, 'Ada', 'ada@example.com')).toBe(false);
  });

  it('names what the first version keeps out', () => {
    expect(keptText({ ...plain, has_gitignore: true, left_out: ['x'] })).toBe(' Your .gitignore is used as it is.');
    expect(keptText({ ...plain, left_out: ['.env', 'node_modules/'] })).toBe(' Left out: .env, node_modules/.');
    expect(keptText(plain)).toBe('');
  });

  it('is offered only where it may be', () => {
    expect(worthOffering(plain)).toBe(true);
    expect(worthOffering({ ...plain, git: true })).toBe(false);
    expect(worthOffering({ ...plain, refuse: 'No.' })).toBe(false);
    expect(worthOffering({ ...plain, no_ask: true })).toBe(false);
  });
});
