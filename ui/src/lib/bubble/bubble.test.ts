import { describe, expect, it, vi } from 'vitest';
import { BubbleModel } from './BubbleModel.svelte';
import { bubbleOf, captionLines, captionWidth, countdown, kRingLength, turnLabel, turnState, turnWave } from './bubble';

const perChar = (text: string) => text.length * 6.5;

describe('the speech bubble’s caption', () => {
  it('is as wide as its widest line and 30 more, between its minimum, 440 and the screen less 16', () => {
    const notice = { kind: 'notice', notice: 'x'.repeat(1000), min: 222 } as const;
    expect(captionWidth(captionLines(notice), notice.min, perChar, 1920)).toBe(440);
    expect(captionWidth(captionLines(notice), notice.min, perChar, 450)).toBe(434);
    expect(captionWidth(captionLines(notice), notice.min, perChar, undefined)).toBe(440);
    expect(captionWidth(['Voice is back.'], 222, perChar, 1920)).toBe(222);
    expect(captionWidth(['a'.repeat(40)], 222, perChar, 1920)).toBe(290);
  });

  it('prefixes the first line of the exchange with the chat, then the hint', () => {
    expect(captionLines({ kind: 'words', you: null, lumo: 'All green.', chat: 'shop', hint: null, min: 222 })).toEqual([
      'shop · All green.',
    ]);
    expect(captionLines({ kind: 'words', you: 'Run it', lumo: 'Done', chat: 'shop', hint: 'Click', min: 222 })).toEqual(
      ['shop · Run it', 'Done', 'Click'],
    );
  });

  it('takes a payload with a kind at its top as a body without a turn', () => {
    expect(bubbleOf({ kind: 'notice', notice: 'hi', min: 222 })).toEqual({
      turn: null,
      body: { kind: 'notice', notice: 'hi', min: 222 },
    });
    expect(bubbleOf({ turn: { state: 'hear' }, body: null })).toEqual({ turn: { state: 'hear' }, body: null });
    expect(bubbleOf(null)).toBeNull();
    expect(bubbleOf({ turn: null, body: null })).toBeNull();
  });
});

describe('the voice turn row', () => {
  it('labels the states, a missing one as waiting', () => {
    expect(['wait', 'count', 'speak', 'reply', 'hear', 'think'].map((state) => turnLabel({ state }))).toEqual([
      'wants to talk',
      'wants to talk',
      'speaking',
      'your turn',
      'listening',
      'answering',
    ]);
    expect(turnState({})).toBe('wait');
    expect(turnState(null)).toBe('wait');
    expect([turnWave({ state: 'hear' }), turnWave({ state: 'speak' }), turnWave({ state: 'think' })]).toEqual([
      'listening',
      'speaking',
      'idle',
    ]);
  });

  it('counts down a count turn 2.2 s before its end: 3 seconds, a ring a bit over a fifth full', () => {
    const timer = countdown({ state: 'count', until: 12_200, total: 10_000 }, 10_000)!;
    expect(timer.seconds).toBe(3);
    expect(timer.arc).toBeCloseTo(0.22 * kRingLength);
    expect(countdown({ state: 'reply', until: 10_000, total: 10_000 }, 11_000)).toEqual({ arc: 0, seconds: 1 });
    expect(countdown({ state: 'speak', until: 12_200, total: 10_000 }, 10_000)).toBeNull();
    expect(countdown({ state: 'count', until: null, total: 10_000 }, 10_000)).toBeNull();
  });
});

describe('the bubble page’s state', () => {
  function rig() {
    const sizes: [number, number][] = [];
    let changes = 0;
    const model = new BubbleModel({ sendSize: (w, h) => void sizes.push([w, h]), changed: () => void changes++ });
    return { model, sizes, changes: () => changes };
  }

  it('tells its size after each change, and otherwise only a new one of at least 4 pixels', () => {
    const { model, sizes } = rig();
    model.measured(100, 40, true);
    expect(sizes).toEqual([]);
    model.take({ kind: 'notice', notice: 'Saved.', min: 222 });
    model.measured(222.2, 35.5, true);
    model.measured(222.4, 35.1, false);
    model.measured(223, 36, false);
    model.measured(3, 36, false);
    model.take({ kind: 'notice', notice: 'Saved again.', min: 222 });
    model.measured(223, 36, true);
    expect(sizes).toEqual([
      [223, 36],
      [223, 36],
    ]);
  });

  it('fades the turn out for 500 ms when the content drops it, then is empty and tells no size', () => {
    vi.useFakeTimers();
    try {
      const { model, sizes, changes } = rig();
      model.take({ turn: { state: 'hear', chat: 'shop' }, body: null });
      model.take(null);
      expect([model.fading, model.turn?.chat, model.empty]).toEqual([true, 'shop', false]);
      // A new turn during the fade cancels it.
      model.take({ turn: { state: 'speak' }, body: null });
      vi.advanceTimersByTime(600);
      expect([model.fading, model.turn?.state]).toEqual([false, 'speak']);
      model.take(null);
      vi.advanceTimersByTime(499);
      expect(model.turn).not.toBeNull();
      vi.advanceTimersByTime(1);
      expect([model.turn, model.empty]).toEqual([null, true]);
      expect(changes()).toBe(5);
      model.measured(200, 30, true);
      expect(sizes).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});
