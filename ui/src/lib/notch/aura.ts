// The glow around the bar's rest shape: which state it shows, and how far the shade sample
// reaches around the shape while it glows.

import type { Rect, Shape } from './geometry';

export type Aura = 'speaking' | 'muted' | 'listening' | 'thinking' | null;

/** How far the shade sample reaches around the rest shape while an aura glows there. */
const kAuraReach = 18;

export function auraOf(shape: Shape, wave: string, mutedLooks: boolean, voiceOn: boolean): Aura {
  if (shape === 'notch') return null;
  if (wave === 'speaking') return 'speaking';
  if (mutedLooks) return voiceOn ? 'muted' : null;
  if (wave === 'listening' || wave === 'thinking') return wave;
  return null;
}

export function auraLit(aura: Aura): boolean {
  return aura === 'listening' || aura === 'thinking' || aura === 'speaking';
}

function grown([x, y, w, h]: Rect, by: number): Rect {
  return [x - by, y - by, w + 2 * by, h + 2 * by];
}

/**
 * The rectangle whose surroundings the core samples for the line's tone: the rest shape, grown
 * by the aura's reach while there is one.
 */
export function shadeSample(rest: Rect, aura: Aura): Rect {
  return aura ? grown(rest, kAuraReach) : rest;
}
