// The slide transition the views use to open and close rows: height, vertical padding, margins and
// borders grow from nothing, with the content's opacity full after the first twentieth.

import { cubicOut } from 'svelte/easing';
import type { TransitionConfig } from 'svelte/transition';

export function slideOpen(
  node: Element,
  { duration = 400, easing = cubicOut }: { duration?: number; easing?: (t: number) => number } = {},
): TransitionConfig {
  const style = getComputedStyle(node);
  const opacity = Number(style.opacity);
  const sizes = {
    height: parseFloat(style.height),
    'padding-top': parseFloat(style.paddingTop),
    'padding-bottom': parseFloat(style.paddingBottom),
    'margin-top': parseFloat(style.marginTop),
    'margin-bottom': parseFloat(style.marginBottom),
    'border-top-width': parseFloat(style.borderTopWidth),
    'border-bottom-width': parseFloat(style.borderBottomWidth),
  };
  return {
    duration,
    easing,
    css: (t) =>
      'overflow: hidden;' +
      `opacity: ${Math.min(t * 20, 1) * opacity};` +
      Object.entries(sizes)
        .map(([name, value]) => `${name}: ${t * value}px;`)
        .join(''),
  };
}

/** The duration the views use. */
export const kViewSlideMs = 140;
