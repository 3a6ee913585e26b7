// The open chat's transcript as the hub shows it: a window of pages of entries that follows the
// newest ones (or pages older and newer on scrolling), the sent requests not yet in it, and the
// running turn's live rows. Every answer is dropped when the user opened another chat meanwhile.

import { invokeCommand } from '../bridge';
import { LiveRows, type LiveEvent } from './liveRows';
import {
  appendPage,
  emptyWindow,
  kPageSize,
  mergeSince,
  prependPage,
  settleOptimistic,
  windowFromPage,
  withEntryRows,
  type Entry,
  type TranscriptPage,
  type TranscriptWindow,
} from './transcript';

export interface ScrollMemory {
  o: number;
  dy: number;
  end: number;
}

/**
 * A page of the chat's transcript, before or after an offset or (both null) its newest, with only
 * the rows that are entries; `gen` is the transcript's generation the caller knows (0 for none).
 */
export async function fetchTranscriptPage(
  folder: string,
  sid: string,
  before: number | null,
  after: number | null,
  gen = 0,
): Promise<TranscriptPage> {
  return withEntryRows(
    await invokeCommand('transcript_page', { folder, sessionId: sid, before, after, n: kPageSize, gen }),
  );
}

interface Cursor {
  sid: string | null;
  offset: number;
  gen: number;
}

export class TranscriptState {
  window = $state.raw<TranscriptWindow>(emptyWindow());
  /** Requests sent from this page that the transcript does not show yet. */
  optimistic = $state.raw<Entry[]>([]);
  live = $state.raw<LiveEvent[]>([]);
  newerAway = $state(false);
  /** Bumped when the view must jump to the newest entry (a send, a reset). */
  stickRequest = $state(0);
  /** Set when the transcript should show a given entry position. */
  jumpTo = $state<number | null>(null);
  readonly scrollMemory = new Map<string, ScrollMemory>();
  /** Whether the transcript view follows the newest entry; the view keeps it. */
  sticking = true;
  readonly #currentSid: () => string | null;
  #cursor: Cursor = { sid: null, offset: 0, gen: 0 };
  /** The page before the window, fetched ahead so that scrolling back shows it at once. */
  #ahead: { sid: string; before: number; gen: number; page: Promise<TranscriptPage | null> } | null = null;
  #liveRows = new LiveRows();

  /** `currentSid`: the chat open now, which answers for another chat must not overwrite. */
  constructor(currentSid: () => string | null) {
    this.#currentSid = currentSid;
  }

  /** The chat the window is of. */
  get cursorSid(): string | null {
    return this.#cursor.sid;
  }

  /** The cursor offset, for the scroll memory. */
  get cursorOffset(): number {
    return this.#cursor.offset;
  }

  /** Starts over for another chat (or none); a running chat's live rows are fetched. */
  reset(sid: string | null, running: boolean): void {
    this.#cursor = { sid, offset: 0, gen: 0 };
    this.window = emptyWindow();
    this.optimistic = [];
    this.#liveRows.reset();
    this.live = [];
    this.newerAway = false;
    if (sid && running) void this.#fetchLive(sid);
  }

  /** No chat is open: nothing to show. */
  clear(): void {
    this.window = emptyWindow();
    this.optimistic = [];
  }

  /** A request sent from this page shows at once, below the transcript, until it arrives there. */
  addOptimistic(entry: Entry): void {
    this.optimistic = [...this.optimistic, entry];
    this.clearLive();
    this.stickRequest++;
  }

  dropOptimistic(entry: Entry): void {
    this.optimistic = this.optimistic.filter((e) => e !== entry);
  }

  clearLive(): void {
    this.#liveRows.clear();
    this.live = [];
  }

  /** A live event of the open chat, shown when it makes a live row. */
  addLive(event: LiveEvent): void {
    if (this.#liveRows.add(event)) this.live = this.#liveRows.rows;
  }

  /** The turn ended: its rows stay until the transcript that replaces them has been read. */
  stopBuffering(): void {
    this.#liveRows.stopBuffering();
  }

  async #fetchLive(sid: string): Promise<void> {
    this.#liveRows.startBuffering();
    try {
      const events = await invokeCommand('session_live', { sid });
      if (this.#currentSid() !== sid) return;
      this.#liveRows.takeFetched(events ?? []);
    } catch (error) {
      console.warn('[hub] session_live', error);
      this.#liveRows.stopBuffering();
    }
    this.live = this.#liveRows.rows;
  }

  async loadNewest(folder: string, sid: string): Promise<void> {
    try {
      const page = await fetchTranscriptPage(folder, sid, null, null);
      if (this.#currentSid() !== sid) return;
      this.#cursor = { sid, offset: page.end, gen: page.gen };
      this.window = windowFromPage(page);
      this.newerAway = false;
      this.optimistic = settleOptimistic(this.optimistic, page.rows);
      this.#fetchAhead(folder, sid);
    } catch (error) {
      console.warn('[hub] transcript_page', error);
    }
  }

  /** Takes what the transcript gained since the cursor, unless the window is away from its end. */
  async follow(folder: string, sid: string): Promise<void> {
    if (this.#cursor.sid !== sid) this.#cursor = { sid, offset: 0, gen: 0 };
    if (this.#cursor.offset === 0 && this.#cursor.gen === 0) return this.loadNewest(folder, sid);
    if (this.window.hasAfter) {
      this.newerAway = true;
      return;
    }
    try {
      const since = withEntryRows(
        await invokeCommand('transcript_since', {
          folder,
          sessionId: sid,
          offset: this.#cursor.offset,
          gen: this.#cursor.gen,
        }),
      );
      if (this.#currentSid() !== sid) return;
      this.#cursor = { sid, offset: since.offset, gen: since.gen };
      this.window = mergeSince(this.window, since);
      this.optimistic = settleOptimistic(this.optimistic, since.rows);
      if (since.reset) this.stickRequest++;
      else if (since.rows.length && !this.sticking) this.newerAway = true;
    } catch (error) {
      console.warn('[hub] transcript_since', error);
    }
  }

  async loadPage(folder: string, sid: string, which: 'older' | 'newer'): Promise<void> {
    const window = this.window;
    if (this.#cursor.sid !== sid || (which === 'older' ? !window.hasBefore : !window.hasAfter)) return;
    const ahead = this.#ahead;
    this.#ahead = null;
    let page: TranscriptPage | null;
    if (
      which === 'older' &&
      ahead &&
      ahead.sid === sid &&
      ahead.before === window.start &&
      ahead.gen === this.#cursor.gen
    ) {
      page = await ahead.page;
    } else {
      page = await this.#fetchPage(
        folder,
        sid,
        which === 'older' ? window.start : null,
        which === 'newer' ? window.end : null,
      );
    }
    if (!page) return;
    if (this.#currentSid() !== sid) return;
    if (page.reset) return this.loadNewest(folder, sid);
    // The window moved meanwhile (the newest page was loaded again): the page no longer borders it.
    if (which === 'older' ? this.window.start !== window.start : this.window.end !== window.end) return;
    if (which === 'older') {
      this.window = prependPage(this.window, page);
      this.#fetchAhead(folder, sid);
    } else {
      this.window = appendPage(this.window, page);
      if (!page.has_after) {
        this.#cursor = { sid, offset: page.end, gen: page.gen };
        this.newerAway = false;
      }
    }
  }

  async #fetchPage(
    folder: string,
    sid: string,
    before: number | null,
    after: number | null,
  ): Promise<TranscriptPage | null> {
    try {
      return await fetchTranscriptPage(folder, sid, before, after, this.#cursor.gen);
    } catch (error) {
      console.warn('[hub] transcript_page', error);
      return null;
    }
  }

  /** Fetches the page before the window ahead of need. */
  #fetchAhead(folder: string, sid: string): void {
    if (!this.window.hasBefore) return;
    const before = this.window.start;
    this.#ahead = { sid, before, gen: this.#cursor.gen, page: this.#fetchPage(folder, sid, before, null) };
  }

  /** Loads the page that holds an entry unless the window has it. */
  async jumpToEntry(folder: string, sid: string, o: number): Promise<void> {
    if (!this.window.rows.some((row) => row.o === o)) {
      try {
        const page = await fetchTranscriptPage(folder, sid, null, o);
        if (this.#currentSid() !== sid) return;
        this.window = windowFromPage(page);
        this.#cursor = { sid, offset: page.end, gen: page.gen };
        this.newerAway = page.has_after;
      } catch (error) {
        console.warn('[hub] transcript_page', error);
        return;
      }
    }
    this.jumpTo = o;
  }
}
