// How a row's state stripe changes in the hub's list: the old colour shrinks away when the row
// goes idle, a stripe of the new colour grows over the old one when it turns to anything else;
// nothing moves just after the row appeared or the page came back, while it is hidden, or when the
// user asks for less motion.

import type { ChatState } from './sidebar';

export type StripeMove = 'none' | 'shrink' | 'grow';

const kSettleMs = 1000;

export interface MotionFacts {
  now: number;
  /** When the row appeared. */
  shownAt: number;
  /** When the page last became visible; 0 when it never was hidden. */
  visibleAt: number;
  hidden: boolean;
  reducedMotion: boolean;
}

export function stripeMove(from: ChatState, to: ChatState, facts: MotionFacts): StripeMove {
  if (from === to) return 'none';
  if (facts.hidden || facts.reducedMotion) return 'none';
  if (facts.now - facts.shownAt < kSettleMs || facts.now - facts.visibleAt < kSettleMs) return 'none';
  return to === 'idle' ? 'shrink' : 'grow';
}

/**
 * Drives a stripe element's changes of state with the Web Animations API: a copy of the old
 * stripe shrinks from full height over 300 ms, or the new one grows over a copy of the old over
 * 350 ms; the copies go when their animation ends.
 */
export function stripeMotion(node: HTMLElement, initial: ChatState) {
  let state = initial;
  const shownAt = performance.now();
  let visibleAt = 0;
  const onVisibility = (): void => {
    if (!document.hidden) visibleAt = performance.now();
  };
  document.addEventListener('visibilitychange', onVisibility);

  const copyOf = (old: ChatState): HTMLElement => {
    const copy = node.cloneNode() as HTMLElement;
    copy.className = `stripe ${old}`;
    copy.setAttribute('aria-hidden', 'true');
    node.before(copy);
    return copy;
  };

  return {
    update(next: ChatState): void {
      const move = stripeMove(state, next, {
        now: performance.now(),
        shownAt,
        visibleAt,
        hidden: document.hidden,
        reducedMotion: window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false,
      });
      const old = state;
      state = next;
      if (move === 'none' || typeof node.animate !== 'function') return;
      if (move === 'shrink') {
        const copy = copyOf(old);
        const run = copy.animate([{ transform: 'scaleY(1)' }, { transform: 'scaleY(0)' }], {
          duration: 300,
          easing: 'ease-in',
        });
        run.onfinish = run.oncancel = () => copy.remove();
        return;
      }
      const under = old === 'idle' ? null : copyOf(old);
      const run = node.animate([{ transform: 'scaleY(0)' }, { transform: 'scaleY(1)' }], {
        duration: 350,
        easing: 'cubic-bezier(0.2, 0.7, 0.3, 1)',
      });
      run.onfinish = run.oncancel = () => under?.remove();
    },
    destroy(): void {
      document.removeEventListener('visibilitychange', onVisibility);
    },
  };
}
