// The running turn's live rows: session events shown below the transcript until the agent writes
// them to the transcript file. Events are deduplicated by their per-chat sequence number `seq`.

export interface LiveEvent {
  kind: string;
  seq?: number;
  at?: number;
  parent?: string | null;
  id?: string;
  status?: string;
  text?: string;
  since?: number;
  [field: string]: unknown;
}

/** The session-event kinds that change what the transcript and header show, not the live rows. */
export const kRefreshKinds: ReadonlySet<string> = new Set([
  'compacted',
  'model',
  'chain',
  'provider_signin',
  'model_unavailable',
  'model_older',
  'update_needed',
  'login_needed',
  'note',
]);

function isTopLevelChunk(row: LiveEvent | undefined): boolean {
  return !!row && (row.kind === 'text' || row.kind === 'thought') && !row.parent;
}

/** Merges one event into the live rows, answering the new list. */
export function mergeLiveEvent(rows: readonly LiveEvent[], event: LiveEvent, now: number = Date.now()): LiveEvent[] {
  const out = [...rows];
  const last = out[out.length - 1];
  if ((event.kind === 'user' || event.kind === 'said') && isTopLevelChunk(last)) {
    out.splice(out.length - 1, 0, event);
    return out;
  }
  if (event.kind === 'text' || event.kind === 'thought') {
    if (last && last.kind === event.kind && (last.parent ?? null) === (event.parent ?? null)) {
      out[out.length - 1] = { ...last, text: `${last.text ?? ''}${event.text ?? ''}`, seq: event.seq ?? last.seq };
      return out;
    }
    out.push(event.kind === 'thought' ? { ...event, since: event.at ?? now } : { ...event });
    return out;
  }
  if (event.kind === 'retry') {
    // Only the agent's latest try counts.
    const kept = out.filter((row) => row.kind !== 'retry');
    kept.push({ ...event });
    return kept;
  }
  if (event.kind === 'tool' && event.id) {
    const index = out.findIndex((row) => row.kind === 'tool' && row.id === event.id);
    if (event.status === 'dropped') {
      if (index >= 0) out.splice(index, 1);
      return out;
    }
    if (index >= 0) {
      // A step keeps the time it started at, which its elapsed time counts from.
      out[index] = { ...out[index]!, ...event, since: out[index]!.since };
      return out;
    }
    out.push({ ...event, since: event.at ?? now });
    return out;
  }
  out.push({ ...event });
  return out;
}

/**
 * The live rows of one chat: merges events in order and skips those already seen. While the rows
 * of a running turn are fetched, events that arrive are buffered and merged after the answer.
 */
export class LiveRows {
  rows: LiveEvent[] = [];
  #highest = -1;
  #buffer: LiveEvent[] | null = null;

  /** Starts buffering (the running turn's events are being fetched). */
  startBuffering(): void {
    this.#buffer = [];
  }

  /** Takes the fetched events, then the buffered ones, and ends buffering. */
  takeFetched(events: readonly LiveEvent[], now?: number): void {
    const buffered = this.#buffer ?? [];
    this.#buffer = null;
    for (const event of [...events, ...buffered]) this.add(event, now);
  }

  /** Ends buffering without an answer (the turn ended or the fetch failed). */
  stopBuffering(): void {
    const buffered = this.#buffer ?? [];
    this.#buffer = null;
    for (const event of buffered) this.add(event);
  }

  /** Merges one event; answers false when it was skipped or buffered. */
  add(event: LiveEvent, now?: number): boolean {
    if (this.#buffer) {
      this.#buffer.push(event);
      return false;
    }
    if (typeof event.seq === 'number') {
      if (event.seq <= this.#highest) return false;
      this.#highest = event.seq;
    }
    this.rows = mergeLiveEvent(this.rows, event, now);
    return true;
  }

  clear(): void {
    this.rows = [];
  }

  reset(): void {
    this.rows = [];
    this.#highest = -1;
    this.#buffer = null;
  }
}
