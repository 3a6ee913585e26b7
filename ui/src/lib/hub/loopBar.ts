// The loop bar above the composer: how often the open chat's loop repeats, how far it got, when it
// runs next and when it ends, as one line of parts.

import type { Loop } from './records';

const kMinute = 60_000;
const kHour = 60 * kMinute;
const kDay = 24 * kHour;

/** A loop's interval: whole days, else whole hours, else rounded minutes. */
export function loopInterval(everyMs: number): string {
  if (everyMs > 0 && everyMs % kDay === 0) return everyMs === kDay ? '1 day' : `${everyMs / kDay} days`;
  if (everyMs > 0 && everyMs % kHour === 0) return `${everyMs / kHour} h`;
  return `${Math.round(everyMs / kMinute)} min`;
}

function clock(at: number): string {
  return new Date(at).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
}

function dayStart(at: number): number {
  const d = new Date(at);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** A coming moment: the time alone today, "tomorrow <time>", else "<short weekday> <time>". */
export function soonText(at: number, now: number): string {
  const today = dayStart(now);
  const day = dayStart(at);
  if (day <= today) return clock(at);
  // The next day's start, found by date so a clock change in between doesn't matter.
  const d = new Date(today);
  if (day === new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime()) return `tomorrow ${clock(at)}`;
  return `${new Date(at).toLocaleDateString([], { weekday: 'short' })} ${clock(at)}`;
}

/** A loop's end: "<short weekday, day, short month>, <time>". */
export function endText(at: number): string {
  const date = new Date(at).toLocaleDateString([], { weekday: 'short', day: 'numeric', month: 'short' });
  return `${date}, ${clock(at)}`;
}

export interface LoopBarFacts {
  now: number;
  /** The chat's agent works: a due run waits for its turn to end. */
  busy: boolean;
  /** Loops are on in the settings. */
  loopsOn: boolean;
}

/** The bar's parts, joined by " · ". */
export function loopBarText(loop: Loop, facts: LoopBarFacts): string {
  const parts = [`Repeats every ${loopInterval(loop.every_ms)}`];
  const runs = loop.runs ?? 0;
  if (typeof loop.times === 'number') parts.push(`${runs} of ${loop.times} done`);
  else if (runs > 0) parts.push(runs === 1 ? '1 run so far' : `${runs} runs so far`);
  if (!facts.loopsOn) parts.push('paused — Loops are off in Settings');
  else if (typeof loop.next_at === 'number') {
    const due = loop.next_at <= facts.now;
    if (due && facts.busy) parts.push('next run when this turn ends');
    else if (due) parts.push('next run now');
    else parts.push(`next ${soonText(loop.next_at, facts.now)}`);
  }
  if (typeof loop.ends === 'number' && loop.ends > 0) parts.push(`ends ${endText(loop.ends)}`);
  return parts.join(' · ');
}
