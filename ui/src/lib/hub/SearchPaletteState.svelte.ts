// The search palette's state: the text, scope and filters, and the searches they start (at once
// for an empty text, else 150 ms after the last change), with answers of overtaken searches dropped.

import { invokeCommand } from '../bridge';
import type { ChatSearchResult } from '../bridge/commands';
import { readLocal, writeLocal } from '../foundation/localStore';
import { kChipsKey, kFilters, kVoiceFlagKey, readChips, type ChipId } from './searchPalette';

export const kSearchDelayMs = 150;
export const kSearchLimit = 200;

export class SearchPaletteState {
  query = $state('');
  scope = $state<'all' | 'project'>('all');
  chips = $state.raw<ChipId[]>([]);
  result = $state.raw<ChatSearchResult | null>(null);
  searching = $state(false);
  selected = $state(0);
  expanded = $state.raw<ReadonlySet<ChipId>>(new Set());
  /** The filters of this opening are fixed (the voice log alone): they are not stored. */
  readonly fixed: boolean;
  #folder: string | null;
  #voice: boolean;
  #seq = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(options: { folder: string | null; voice: boolean; onlyChips?: readonly ChipId[] | null }) {
    this.#folder = options.folder;
    this.#voice = options.voice;
    this.fixed = !!options.onlyChips;
    if (options.onlyChips) {
      this.chips = [...options.onlyChips];
    } else {
      const chips = readChips(readLocal(kChipsKey));
      // Once per installation the voice log joins the filters read, without rewriting them.
      if (readLocal(kVoiceFlagKey) !== '1') {
        if (!chips.includes('voicelog')) chips.push('voicelog');
        writeLocal(kVoiceFlagKey, '1');
      }
      this.chips = chips;
    }
  }

  /** The filters offered: the voice log only while it is on. */
  get offered(): ChipId[] {
    return kFilters.map((f) => f.id).filter((id) => id !== 'voicelog' || this.#voice);
  }

  get folder(): string | null {
    return this.#folder;
  }

  setQuery(query: string): void {
    this.query = query;
    this.changed();
  }

  setScope(scope: 'all' | 'project'): void {
    if (scope === 'project' && !this.#folder) return;
    this.scope = scope;
    this.changed();
  }

  toggle(id: ChipId): void {
    if (!this.offered.includes(id)) return;
    this.chips = this.chips.includes(id) ? this.chips.filter((c) => c !== id) : [...this.chips, id];
    if (!this.fixed) writeLocal(kChipsKey, JSON.stringify(this.chips));
    this.changed();
  }

  expand(id: ChipId): void {
    this.expanded = new Set([...this.expanded, id]);
  }

  /** Any change: the selection back to the first row, sections folded, and a new search. */
  changed(): void {
    this.selected = 0;
    this.expanded = new Set();
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    const seq = ++this.#seq;
    if (!this.query.trim()) {
      this.searching = false;
      void this.#search(seq);
    } else {
      this.searching = true;
      this.#timer = setTimeout(() => {
        this.#timer = null;
        void this.#search(seq);
      }, kSearchDelayMs);
    }
  }

  async #search(seq: number): Promise<void> {
    let result: ChatSearchResult | null;
    try {
      result = await invokeCommand('chat_search', {
        query: this.query.trim(),
        folder: this.scope === 'project' ? this.#folder : null,
        limit: kSearchLimit,
        voice: this.#voice && this.chips.includes('voicelog'),
      });
    } catch (error) {
      console.warn('[palette] chat_search', error);
      result = null;
    }
    if (seq !== this.#seq) return;
    this.result = result ?? { chats: [], messages: [], total_messages: 0, voice: [], total_voice: 0 };
    this.searching = false;
  }

  dispose(): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#seq++;
  }
}
