// How a running turn's live rows word their time: a thought "Thinking…" (with its seconds from
// 3 s on) while it is the newest row, then "Thought for <s>s"; a step's elapsed time once it has
// run 3 s; a checkpoint "#<n>".

import { stepDuration } from './entries';
import type { LiveEvent } from './liveRows';

function seconds(from: unknown, now: number): number {
  return typeof from === 'number' ? Math.max(0, Math.floor((now - from) / 1000)) : 0;
}

/** A live thought's line; `last`: it is the newest live row, the agent still thinking. */
export function liveThought(row: LiveEvent, last: boolean, now: number): string {
  const s = seconds(row.since, now);
  if (last) return s >= 3 ? `Thinking… ${s}s` : 'Thinking…';
  return `Thought for ${Math.max(1, s)}s`;
}

/** A running step's elapsed time, once it has run 3 s; "" before, and for a finished step. */
export function liveElapsed(row: LiveEvent, now: number): string {
  if (row.status === 'completed' || row.status === 'complete' || row.status === 'failed') return '';
  const s = seconds(row.since, now);
  return s >= 3 ? stepDuration(s) : '';
}
