import { describe, expect, it } from 'vitest';
import { boardSummary, cardLine, cardTime, cardVoice, foldTasks, timeSince, voiceChat, type Card } from './board';

const min = 60_000;
const now = 1_000 * min;

describe('tasks board wording', () => {
  it.each([
    [now - 20_000, 'now'],
    [now - 59 * min, '59 min ago'],
    [now - 90 * min, '2 h ago'],
    [now - 1439 * min, '24 h ago'],
    [now - 36 * 60 * min, '2 d ago'],
  ])('time since %i is %s', (then, text) => {
    expect(timeSince(then, now)).toBe(text);
  });

  it('folds tasks done 30 minutes ago or at an unknown time', () => {
    const tasks = [
      { title: 'old', status: 'done', done_at: now - 30 * min },
      { title: 'unknown', status: 'done' },
      { title: 'fresh', status: 'done', done_at: now - 29 * min },
      { title: 'open', status: 'pending' },
    ];
    const { shown, earlier } = foldTasks(tasks, now);
    expect([shown.map((t) => t.title), earlier]).toEqual([['fresh', 'open'], 2]);
  });

  const card = (over: Partial<Card>): Card => ({ state: 'working', tasks: [], ...over });
  it.each([
    [card({ state: 'needs' }), 'Waiting for your answer'],
    [
      card({
        tasks: [
          { status: 'done', title: 'a' },
          { status: 'ongoing', title: 'Write tests' },
        ],
      }),
      'Write tests',
    ],
    [card({}), 'Working'],
    [card({ state: 'error' }), 'The last turn failed'],
    [
      card({
        state: 'stopped',
        last: now - 5 * min,
        tasks: [{ status: 'done' }, { status: 'pending' }, { status: 'ongoing' }],
      }),
      '2 not done · stopped 5 min ago',
    ],
    [card({ state: 'finished', total: 1 }), 'All 1 step done'],
    [card({ state: 'finished', total: 3 }), 'All 3 steps done'],
    [card({ state: 'finished' }), 'Finished'],
  ])('%o reads %s', (c, line) => {
    expect(cardLine(c, now)).toBe(line);
  });

  it('counts down a finished card and ages the others', () => {
    expect(cardTime(card({ state: 'finished', ended_at: now - (29 * min + 30_000) }), now)).toBe('leaves in 1 min');
    expect(cardTime(card({ state: 'finished', ended_at: now - 45 * min }), now)).toBe('leaves in 0 min');
    expect(cardTime(card({ state: 'working', last: now - 3 * min }), now)).toBe('3 min ago');
  });

  it.each([
    [['error', 'error'], '2 errors'],
    [['error'], '1 error'],
    [['finished', 'needs', 'working', 'needs', 'stopped'], '2 needs you · 1 working · 1 stopped · 1 finished'],
    [[], ''],
  ] as const)('the board with %j sums up as %j', (states, summary) => {
    expect(boardSummary(states.map((state) => ({ state })))).toBe(summary);
  });

  it('knows which chat the voice talks to and what each card offers', () => {
    const live = { live: true, down: false, muted: false, oneForAll: false, talking: 'b', focused: 'a' };
    expect(voiceChat(live)).toBe('a');
    expect(voiceChat({ ...live, oneForAll: true })).toBe('b');
    expect(voiceChat({ ...live, oneForAll: true, talking: null })).toBeNull();
    expect(voiceChat({ ...live, muted: true })).toBeNull();
    expect(voiceChat({ ...live, down: true })).toBeNull();
    expect(cardVoice('a', 'a', 'listening', false)).toEqual({ button: 'stop', look: 'hears' });
    expect(cardVoice('a', 'a', 'speaking', false)).toEqual({ button: 'stop', look: null });
    expect(cardVoice('a', 'a', 'speaking', true)).toEqual({ button: 'stop', look: 'speaks' });
    expect(cardVoice('b', 'a', 'listening', true)).toEqual({ button: 'talk', look: null });
  });
});
