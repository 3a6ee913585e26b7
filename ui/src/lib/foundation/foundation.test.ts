import { describe, expect, it, vi } from 'vitest';
import { readLocal, writeLocal } from './localStore';
import { resolveProductName } from './productName';
import { runAfterSubscriptions, secondsSince, Subscriptions } from './subscriptions';
import { notchIsActive, viewForLabel } from './views';

describe('viewForLabel', () => {
  it.each([
    ['progress', 'progress'],
    ['board', 'board'],
    ['hub', 'hub'],
    ['ask', 'ask'],
    ['review', 'review'],
    ['quit', 'quit'],
    ['onboarding', 'onboarding'],
    ['bubble', 'bubble'],
    ['main', 'notch'],
    ['settings', 'notch'],
    ['Hub', 'notch'],
    ['', 'notch'],
  ])('the window %j shows the %s view', (label, view) => {
    expect(viewForLabel(label)).toBe(view);
  });

  it('keeps the notch bar inert outside the main window', () => {
    expect([notchIsActive('main'), notchIsActive('settings')]).toEqual([true, false]);
  });
});

describe('resolveProductName', () => {
  const fails = () => Promise.reject(new Error('no shell'));
  it.each([
    { page: '  Lumo Beta  ', shell: () => Promise.resolve('Shell'), name: 'Lumo Beta' },
    { page: '   ', shell: () => Promise.resolve(' Shell '), name: 'Shell' },
    { page: undefined, shell: () => Promise.resolve(''), name: 'Lumo' },
    { page: 7, shell: fails, name: 'Lumo' },
    { page: undefined, shell: () => Promise.resolve(42), name: 'Lumo' },
  ])('page $page gives $name', async ({ page, shell, name }) => {
    expect(await resolveProductName(page, shell)).toBe(name);
  });
});

describe('runAfterSubscriptions', () => {
  it('waits for the subscriptions, then runs the task and every follow-up despite failures', async () => {
    const order: string[] = [];
    let subscribe!: () => void;
    const pending = [new Promise<void>((r) => (subscribe = r)), Promise.reject(new Error('no listen'))];
    const run = runAfterSubscriptions(pending, () => {
      order.push('task');
      throw new Error('restore failed');
    }, [
      () => {
        order.push('first');
        throw new Error('first failed');
      },
      () => void order.push('second'),
    ]);
    await Promise.resolve();
    expect(order).toEqual([]);
    subscribe();
    await expect(run).rejects.toThrow('restore failed');
    expect(order).toEqual(['task', 'first', 'second']);
  });
});

describe('Subscriptions', () => {
  it('undoes every subscription, also one that resolves after dispose', async () => {
    const undone: string[] = [];
    const subs = new Subscriptions();
    subs.add(Promise.resolve(() => void undone.push('early')));
    let late!: (off: () => void) => void;
    subs.add(new Promise((r) => (late = r)));
    subs.add(Promise.reject(new Error('failed to listen')));
    subs.dispose();
    late(() => void undone.push('late'));
    await new Promise((r) => setTimeout(r, 0));
    expect(undone.sort()).toEqual(['early', 'late']);
  });
});

describe('secondsSince', () => {
  it.each([
    [1000, 1000, 0],
    [0, 1234, 1.2],
    [0, 1250, 1.3],
    [0, 59_960, 60],
  ])('from %i to %i is %d s', (then, now, seconds) => {
    expect(secondsSince(then, now)).toBe(seconds);
  });
});

describe('the local store', () => {
  it('reads and writes the storage, and gives nothing or drops the write where it refuses', () => {
    const kept = new Map<string, string>();
    vi.stubGlobal('localStorage', {
      getItem: (key: string) => kept.get(key) ?? null,
      setItem: (key: string, value: string) => void kept.set(key, value),
    });
    try {
      writeLocal('lumo.k', 'v');
      expect([readLocal('lumo.k'), readLocal('lumo.none')]).toEqual(['v', null]);
      const refuse = () => {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      };
      vi.stubGlobal('localStorage', { getItem: refuse, setItem: refuse });
      expect(() => writeLocal('lumo.k', 'w')).not.toThrow();
      expect(readLocal('lumo.k')).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
