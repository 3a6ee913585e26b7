// What the live box says while a running turn has shown nothing of the agent's work: how long the
// turn has been going, and, when the agent reports that it tries a failed model request again, what
// failed and which try comes next. An agent that starts slowly (a protocol adapter fetched by npx,
// a model catalogue loaded) and a model API that doesn't answer would otherwise leave only three
// dots for as long as they take, minutes for Claude Code's ten retries.

import { stepDuration } from './entries';
import type { LiveEvent } from './liveRows';

/** Live kinds that are no work of the agent's: the turn's start, retries, the start checkpoint, the user's own lines. */
const kNoOutput: ReadonlySet<string> = new Set(['working', 'retry', 'checkpoint', 'user', 'said']);

function isOutput(row: LiveEvent): boolean {
  if (kNoOutput.has(row.kind)) return false;
  return row.kind !== 'text' || !!row.text;
}

/** The live rows that show as rows: the turn's start and the retries show in the waiting line instead. */
export function shownLiveRows(rows: readonly LiveEvent[]): LiveEvent[] {
  return rows.filter((row) => row.kind !== 'working' && row.kind !== 'retry');
}

export interface Waiting {
  /** "Working… 12s" */
  text: string;
  /** The agent's retry of the model API, when that is what it waits on. */
  retry: string | null;
}

/** What failed, in words, from the agent's word for it and the model API's HTTP status. */
function failure(error: string, status: number | null): string {
  const code = status !== null ? ` (${status})` : '';
  switch (error) {
    case 'overloaded':
      return `The model API is overloaded${code}`;
    case 'rate_limit':
      return `The model API turns requests away for now${code}`;
    case 'server_error':
      return `The model API had a server error${code}`;
    case 'unknown':
    case '?':
    case '':
      return status === null ? "The model API doesn't answer" : `The model API answered with an error${code}`;
    default:
      return `The model API failed: ${error.replaceAll('_', ' ')}${code}`;
  }
}

/** The retry line of a "retry" event: "The model API is overloaded (529) — Claude Code tries again (3 of 10)". */
export function retryText(event: LiveEvent, agent: string): string {
  const attempt = typeof event.attempt === 'number' ? event.attempt : 0;
  const max = typeof event.max === 'number' ? event.max : 0;
  const status = typeof event.http_status === 'number' ? event.http_status : null;
  const error = typeof event.error === 'string' ? event.error : '';
  const count = attempt > 0 ? (max > 0 ? ` (${attempt} of ${max})` : ` (${attempt})`) : '';
  return `${failure(error, status)} — ${agent} tries again${count}`;
}

/**
 * The waiting line of a running turn, or null when the agent's work shows: shown until the first
 * of the agent's output, and again while its latest news is a retry. The time counts from the
 * turn's start (its "working" event), else from `seenSince`, when this page saw it running.
 */
export function waitingLine(
  rows: readonly LiveEvent[],
  agent: string,
  now: number,
  seenSince: number,
): Waiting | null {
  let lastOutput = -1;
  let lastRetry = -1;
  let since: number | null = null;
  rows.forEach((row, i) => {
    if (isOutput(row)) lastOutput = i;
    else if (row.kind === 'retry') lastRetry = i;
    else if (row.kind === 'working' && typeof row.since === 'number') since = row.since;
  });
  const retrying = lastRetry > lastOutput;
  if (lastOutput >= 0 && !retrying) return null;
  const start = since ?? seenSince;
  return {
    text: `Working… ${stepDuration(Math.max(0, (now - start) / 1000))}`,
    retry: retrying ? retryText(rows[lastRetry]!, agent) : null,
  };
}
