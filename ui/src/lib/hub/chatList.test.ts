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
});
