// A project's chat list as the hub keeps it: fetched whole once, then brought up to date with only
// the chats that changed since the version it holds (`sessions_changes`), so a project of tens of
// thousands of chats costs a few rows per change, not the whole list.

import type { Session } from './records';

/** The core's answer to `sessions_changes`. */
export interface ChatListChanges {
  gen: number;
  version: number;
  /** True: `rows` is the whole list, newest `updated` first. */
  reset: boolean;
  rows: Session[];
  /** Ids of the chats that left the list. */
  gone: string[];
}

/** A kept list: the chats, newest `updated` first, and the version of the core's list they are. */
export interface ChatList {
  gen: number;
  version: number;
  chats: Session[];
}

export const kNoChatList: ChatList = { gen: 0, version: 0, chats: [] };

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
 * The kept list brought up to date by an answer; the list itself when the answer is older than
 * what it holds (two loads crossed), since a later answer already holds every change of an earlier
 * one.
 */
export function mergeChatList(kept: ChatList, changes: ChatListChanges): ChatList {
  const { gen, version } = changes;
  if (gen === kept.gen && version < kept.version) return kept;
  if (changes.reset) return { gen, version, chats: changes.rows };
  if (gen !== kept.gen) return kept;
  if (!changes.rows.length && !changes.gone.length) return version === kept.version ? kept : { ...kept, version };
  const replaced = new Set(changes.gone);
  for (const row of changes.rows) replaced.add(row.id);
  const chats = kept.chats.filter((chat) => !replaced.has(chat.id));
  if (changes.rows.length > 64) {
    chats.push(...changes.rows);
    chats.sort((a, b) => updatedOf(b) - updatedOf(a));
  } else {
    for (const row of changes.rows) chats.splice(placeOf(chats, updatedOf(row)), 0, row);
  }
  return { gen, version, chats };
}
