// What the speech bubble's page holds: the content it was handed, the voice turn on show (which
// fades out for a while after the content dropped it), and the size it last told the core.

import type { VoiceTurn } from '../notch/barSettings';
import type { BubbleContent } from '../notch/speech.svelte';
import { bubbleOf, kTurnFadeMs } from './bubble';

export interface BubbleHooks {
  /** Tells the core the size the bubble needs (`bubble_size`). */
  sendSize(width: number, height: number): void;
  /** The content or the turn on show changed: the page measures itself again once drawn. */
  changed(): void;
}

export class BubbleModel {
  content = $state.raw<BubbleContent | null>(null);
  turn = $state.raw<VoiceTurn | null>(null);
  fading = $state(false);

  readonly body = $derived(this.content?.body ?? null);
  /** Nothing to show: no caption and no turn row. */
  readonly empty = $derived(!this.body && !this.turn);

  readonly #hooks: BubbleHooks;
  #fadeTimer: ReturnType<typeof setTimeout> | null = null;
  #lastSize = '';

  constructor(hooks: BubbleHooks) {
    this.#hooks = hooks;
  }

  /** New content (`bubble_get`, `lumo://bubble`): a new turn shows at once, a dropped one fades. */
  take(payload: unknown): void {
    this.content = bubbleOf(payload);
    const next = this.content?.turn ?? null;
    if (next) {
      this.#stopFade();
      this.turn = next;
    } else if (this.turn && !this.fading) {
      this.fading = true;
      this.#fadeTimer = setTimeout(() => {
        this.#fadeTimer = null;
        this.fading = false;
        this.turn = null;
        this.#hooks.changed();
      }, kTurnFadeMs);
    }
    this.#hooks.changed();
  }

  /**
   * The stack's measured size: sent after every change (`afterChange`), otherwise only when it
   * differs from the last one sent; never under 4 pixels, never for an empty bubble.
   */
  measured(width: number, height: number, afterChange: boolean): void {
    if (this.empty) return;
    const w = Math.ceil(width);
    const h = Math.ceil(height);
    if (w < 4 || h < 4) return;
    const key = `${w}x${h}`;
    if (!afterChange && key === this.#lastSize) return;
    this.#lastSize = key;
    this.#hooks.sendSize(w, h);
  }

  dispose(): void {
    this.#stopFade();
  }

  #stopFade(): void {
    if (this.#fadeTimer) clearTimeout(this.#fadeTimer);
    this.#fadeTimer = null;
    this.fading = false;
  }
}
