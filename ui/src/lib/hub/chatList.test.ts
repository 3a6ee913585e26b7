import { describe, expect, test } from 'vitest';
import { kNoChatList, mergeChatList, type ChatList, type ChatListChanges } from './chatList';
import type { Session } from './records';

const chat = (id: string, updated: number, title = id): Session => ({ id, updated, title });
const ids = (list: ChatList): string[] => list.chats.map((c) => c.id);
const changes = (over: Partial<ChatListChanges>): ChatListChanges => ({
  gen: 7,
  version: 2,
  reset: false,
  rows: [],
  gone: [],
  ...over,
});

describe('the kept chat list', () => {
  const kept = mergeChatList(kNoChatList, changes({ version: 1, reset: true, rows: [chat('c', 30), chat('b', 20), chat('a', 10)] }));

  test('a reset answer replaces the list; a change takes its place by `updated`, a gone chat leaves', () => {
    expect(ids(kept)).toEqual(['c', 'b', 'a']);
    const moved = mergeChatList(kept, changes({ rows: [chat('a', 40, 'renamed'), chat('d', 20)], gone: ['c'] }));
    expect(ids(moved)).toEqual(['a', 'b', 'd']);
    expect(moved.chats[0]!.title).toBe('renamed');
    expect(moved.version).toBe(2);
    // A chat that went and came back within one answer stays.
    expect(ids(mergeChatList(kept, changes({ rows: [chat('c', 30)], gone: ['c'] })))).toEqual(['c', 'b', 'a']);
  });

  test('many changes at once are sorted in; an unknown gone id is nothing', () => {
    const rows = Array.from({ length: 100 }, (_, i) => chat(`n${i}`, 100 + i));
    const merged = mergeChatList(kept, changes({ rows, gone: ['zzz'] }));
    expect(merged.chats.length).toBe(103);
    expect(merged.chats[0]!.id).toBe('n99');
    expect(ids(merged).slice(-3)).toEqual(['c', 'b', 'a']);
  });

  test('an answer older than the kept list (two loads crossed) changes nothing', () => {
    const newer = mergeChatList(kept, changes({ version: 5, rows: [chat('a', 50, 'new')] }));
    expect(mergeChatList(newer, changes({ version: 3, rows: [chat('a', 45, 'old')] }))).toBe(newer);
    expect(mergeChatList(newer, changes({ version: 3, reset: true, rows: [] }))).toBe(newer);
    // Another list's answer: only its reset is taken.
    expect(mergeChatList(newer, changes({ gen: 8, version: 9, rows: [chat('x', 1)] }))).toBe(newer);
    expect(ids(mergeChatList(newer, changes({ gen: 8, version: 1, reset: true, rows: [chat('x', 1)] })))).toEqual(['x']);
  });

  test('a list sent a page at a time: the pages join it, and a change on the way is taken once', () => {
    const first = mergeChatList(kNoChatList, changes({ version: 1, reset: true, rows: [chat('e', 50), chat('d', 40)], more: '40:d' }));
    expect(first.more).toBe('40:d');
    // A focus's answer between the pages keeps where the list ends.
    const focused = mergeChatList(first, changes({ version: 2, rows: [chat('d', 60, 'renamed')] }));
    expect([ids(focused), focused.more]).toEqual([['d', 'e'], '40:d']);
    // The next page holds the chats after it, and a chat that changed since.
    const paged = mergeChatList(focused, changes({ version: 3, rows: [chat('a', 70), chat('c', 30), chat('b', 20)], more: '20:b' }), true);
    expect([ids(paged), paged.more]).toEqual([['a', 'd', 'e', 'c', 'b'], '20:b']);
    const last = mergeChatList(paged, changes({ version: 3, rows: [chat('z', 1)], more: null }), true);
    expect([ids(last).at(-1), last.more]).toEqual(['z', null]);
    // A page that crossed a later answer is dropped whole: its rows are asked for again.
    expect(mergeChatList(paged, changes({ version: 2, rows: [chat('y', 2)], more: null }), true)).toBe(paged);
  });
});
