// A project's chat list as the hub keeps it: fetched once, a page first (the chats the list shows
// first) and the rest page after page, then brought up to date with only the chats that changed
// since the version it holds (`sessions_changes`), so a project of tens of thousands of chats
// costs a few rows per change, not the whole list.

import type { Session } from './records';

/** How many of the newest chats a new list asks for first, and then at a time. */
export const kFirstPage = 200;
export const kRestPage = 2000;

/** The core's answer to `sessions_changes`. */
export interface ChatListChanges {
  gen: number;
  version: number;
  /** True: `rows` is the list anew, newest `updated` first (its first page while `more` is set). */
  reset: boolean;
  rows: Session[];
  /** Ids of the chats that left the list. */
  gone: string[];
  /** Where the rows sent so far end, to ask `after` for the next ones; none once all are sent. */
  more?: string | null;
}

/** A kept list: the chats, newest `updated` first, and the version of the core's list they are. */
export interface ChatList {
  gen: number;
  version: number;
  chats: Session[];
  /** Where the rows it holds end while the rest of the list is still to come. */
  more: string | null;
}

export const kNoChatList: ChatList = { gen: 0, version: 0, chats: [], more: null };

function updatedOf(chat: Session): number {
  return chat.updated ?? 0;
}

/** Where a chat goes in a list newest `updated` first: after the chats updated at or after it. */
function placeOf(list: readonly Session[], updated: number): number {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (updatedOf(list[middle]!) >= updated) low = middle + 1;
    else high = middle;
  }
  return low;
}

/**
 * The kept list brought up to date by an answer (`paged`: one that was asked for the rows after
 * the kept ones); the list itself when the answer is older than what it holds (two loads
 * crossed), since a later answer already holds every change of an earlier one: a page dropped so
 * is asked for again.
 */
export function mergeChatList(kept: ChatList, changes: ChatListChanges, paged = false): ChatList {
  const { gen, version } = changes;
  if (gen === kept.gen && version < kept.version) return kept;
  if (changes.reset) return { gen, version, chats: changes.rows, more: changes.more ?? null };
  if (gen !== kept.gen) return kept;
  const more = paged ? (changes.more ?? null) : kept.more;
  if (!changes.rows.length && !changes.gone.length)
    return version === kept.version && more === kept.more ? kept : { ...kept, version, more };
  const replaced = new Set(changes.gone);
  for (const row of changes.rows) replaced.add(row.id);
  const chats = kept.chats.filter((chat) => !replaced.has(chat.id));
  if (changes.rows.length > 64) {
    chats.push(...changes.rows);
    chats.sort((a, b) => updatedOf(b) - updatedOf(a));
  } else {
    for (const row of changes.rows) chats.splice(placeOf(chats, updatedOf(row)), 0, row);
  }
  return { gen, version, chats, more };
}
