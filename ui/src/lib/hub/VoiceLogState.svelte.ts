// The voice log view's state in the hub: the window of entries paged from the core, kept live
// from its events, and the row to bring into view after a jump.

import { invokeCommand } from '../bridge';
import {
  emptyVoiceLog,
  kVoiceLogPageSize,
  localMidnight,
  mergeLiveEntry,
  mergeNewerPage,
  mergeOlderPage,
  utcOffsetMinutes,
  voiceLogWindowOf,
  type VoiceLogPage,
  type VoiceLogRow,
  type VoiceLogWindow,
} from './voiceLog';

/** What `voice_log_page` takes: at most one cursor, and the page size. */
export interface VoiceLogPageArgs {
  n: number;
  before?: string;
  after?: string;
  around?: string;
  fromTs?: number;
}

/** A row to scroll to once drawn: at the top (a date) or in the middle (a search hit). */
export interface VoiceLogFocus {
  key: string;
  place: 'top' | 'center';
  seq: number;
}

export class VoiceLogState {
  window = $state.raw<VoiceLogWindow>(emptyVoiceLog());
  paging = $state<'older' | 'newer' | null>(null);
  focus = $state.raw<VoiceLogFocus | null>(null);
  #seq = 0;
  #page: (args: VoiceLogPageArgs) => Promise<VoiceLogPage>;
  #days: (offsetMin: number) => Promise<string[]>;

  constructor(
    page: (args: VoiceLogPageArgs) => Promise<VoiceLogPage> = (args) => invokeCommand('voice_log_page', args),
    days: (offsetMin: number) => Promise<string[]> = (offsetMin) => invokeCommand('voice_log_days', { offsetMin }),
  ) {
    this.#page = page;
    this.#days = days;
  }

  /** The newest page in place of the window. */
  async latest(): Promise<void> {
    this.window = voiceLogWindowOf(await this.#page({ n: kVoiceLogPageSize }));
  }

  /** The page before the first row, merged in; a failure means nothing older can be had. */
  async older(): Promise<void> {
    const first = this.window.rows[0];
    if (this.paging || !this.window.hasBefore || !first) return;
    this.paging = 'older';
    try {
      const page = await this.#page({ n: kVoiceLogPageSize, before: first.k });
      this.window = mergeOlderPage(this.window, page);
    } catch {
      this.window = { ...this.window, hasBefore: false };
    } finally {
      this.paging = null;
    }
  }

  /** The page after the last row, merged in; a failure means nothing newer can be had. */
  async newer(): Promise<void> {
    const last = this.window.rows[this.window.rows.length - 1];
    if (this.paging || !this.window.hasAfter || !last) return;
    this.paging = 'newer';
    try {
      const page = await this.#page({ n: kVoiceLogPageSize, after: last.k });
      this.window = mergeNewerPage(this.window, page);
    } catch {
      this.window = { ...this.window, hasAfter: false };
    } finally {
      this.paging = null;
    }
  }

  /** The page from local midnight of a day, its first row at the top. */
  async jump(day: string): Promise<void> {
    this.window = voiceLogWindowOf(await this.#page({ n: kVoiceLogPageSize, fromTs: localMidnight(day) }));
    const first = this.window.rows[0];
    if (first) this.focus = { key: first.k, place: 'top', seq: ++this.#seq };
  }

  /** The page around a key (a search hit), that row in the middle. */
  async around(key: string): Promise<void> {
    this.window = voiceLogWindowOf(await this.#page({ n: kVoiceLogPageSize, around: key }));
    this.focus = { key, place: 'center', seq: ++this.#seq };
  }

  /** The local days that have entries; none when they can't be read. */
  async days(): Promise<string[]> {
    try {
      return await this.#days(utcOffsetMinutes());
    } catch {
      return [];
    }
  }

  /** A new entry (`lumo://voice-log`). */
  live(row: VoiceLogRow): void {
    this.window = mergeLiveEntry(this.window, row);
  }

  /** The log was cleared (`lumo://voice-log-cleared`). */
  cleared(): void {
    this.window = emptyVoiceLog();
  }
}
