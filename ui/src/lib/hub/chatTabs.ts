// The chat view's tab strip as plain data: which chats have a tab, the list the keys and the tabs
// menu step through, which tab a key picks, the menu's search, and the words of the question about
// what still runs when a chat's tab closes.

import type { Session } from './records';

/** A tab of the strip: a chat (its id) or an open file (its path). */
export interface TabRef {
  kind: 'chat' | 'file';
  id: string;
  title: string;
}

/** What a chat without a title is called on its tab. */
export const kUntitledTab = 'New session';

/** The chats of a workspace that have a tab: those not hidden, oldest first. */
export function chatTabs(sessions: readonly Session[], workspace: string): Session[] {
  return sessions
    .filter((chat) => !chat.hidden && (chat.workspace_id || 'main') === workspace)
    .map((chat, i) => ({ chat, i }))
    .sort((a, b) => (a.chat.created ?? 0) - (b.chat.created ?? 0) || a.i - b.i)
    .map(({ chat }) => chat);
}

/** The last part of a path. */
export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** The tabs in strip order: the chats, then the files. */
export function tabList(chats: readonly Session[], files: readonly string[]): TabRef[] {
  return [
    ...chats.map((chat): TabRef => ({ kind: 'chat', id: chat.id, title: chat.title || kUntitledTab })),
    ...files.map((path): TabRef => ({ kind: 'file', id: path, title: fileName(path) })),
  ];
}

/** The current tab: the open file when one shows, else the highlighted chat. */
export function currentTab(list: readonly TabRef[], openFile: string | null, highlighted: string | null): number {
  if (openFile !== null) return list.findIndex((tab) => tab.kind === 'file' && tab.id === openFile);
  return list.findIndex((tab) => tab.kind === 'chat' && tab.id === highlighted);
}

/**
 * The tab one step next (`step` 1) or back (-1) from `current`, wrapping at the ends; with no
 * current tab (-1) next is the first and back the last. Null when there is no tab.
 */
export function steppedTab(list: readonly TabRef[], current: number, step: 1 | -1): TabRef | null {
  if (!list.length) return null;
  if (current < 0) return step === 1 ? list[0]! : list.at(-1)!;
  return list[(current + step + list.length) % list.length]!;
}

/** The tab Ctrl+<n> picks: the n-th, the last for 9 and for any number past the count. */
export function numberedTab(list: readonly TabRef[], n: number): TabRef | null {
  if (!list.length || n < 1) return null;
  return n >= 9 || n > list.length ? list.at(-1)! : list[n - 1]!;
}

/** More tabs than this, and the tabs menu gets a search field. */
export const kMenuSearchFrom = 8;

/** Whether a tab's title has every word of the menu's query (letter case aside). */
export function tabMatches(title: string, query: string): boolean {
  const text = title.toLowerCase();
  return query
    .toLowerCase()
    .split(/\s+/)
    .filter(Boolean)
    .every((word) => text.includes(word));
}

/** An item that still runs, as the close question names it: its first line, 40 characters at most. */
export function busyItemName(text: string): string {
  const line = text.split('\n', 1)[0] ?? '';
  const chars = [...line];
  return chars.length > 40 ? `${chars.slice(0, 39).join('')}…` : line;
}

/** The question asked before closing a chat whose terminals or run script still run. */
export function busyQuestion(items: readonly string[]): string {
  const names = items.map(busyItemName).join(', ');
  return items.length === 1 ? `${names} is still running — stop it?` : `${names} are still running — stop them?`;
}
