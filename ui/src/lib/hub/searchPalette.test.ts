// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../bridge';
import type { ChatSearchResult } from '../bridge/commands';
import { fakeCore } from '../../test/FakeSocket';
import { SearchPaletteState } from './SearchPaletteState.svelte';
import {
  ageText,
  hintLine,
  kChipsKey,
  kVoiceFlagKey,
  paletteSections,
  readChips,
  settingHits,
  textScore,
  type SectionInputs,
} from './searchPalette';

const empty: ChatSearchResult = { chats: [], messages: [], total_messages: 0, voice: [], total_voice: 0 };
const chat = (sid: string) => ({
  sid,
  folder: '/p',
  title: `Chat ${sid}`,
  harness: 'claude',
  project: 'p',
  workspace: '',
  updated: 0,
  archived: false,
  hidden: false,
});
const message = (o: number) => ({
  sid: 's',
  o,
  folder: '/p',
  title: 'T',
  harness: 'claude',
  who: 'you',
  project: 'p',
  ts: 0,
  snippet: 'find me',
});

function inputs(over: Partial<SectionInputs>): SectionInputs {
  return {
    query: '',
    chips: ['chats', 'messages', 'actions', 'settings', 'voicelog'],
    offered: ['chats', 'messages', 'actions', 'settings', 'voicelog'],
    result: empty,
    actions: [{ id: 'home', label: 'Go Home' }],
    files: true,
    expanded: new Set(),
    ...over,
  };
}

describe('search palette rules', () => {
  it('scores a text by where the query stands in it', () => {
    const rows: [string, string, number][] = [
      ['Anything', '  ', 1],
      ['Microphone', 'mic', 400],
      ['Chat width', 'width', 300 - 5],
      ['Open Settings', 'set', 300 - 5],
      ['abcdef', 'cd', 200 - 2],
      ['Voice', 'xyz', 0],
    ];
    for (const [text, query, score] of rows) expect(textScore(text, query), `${text}/${query}`).toBe(score);
  });

  it('finds "Microphone" before "Microphone access" for "mic", with its page', () => {
    const hits = settingHits('mic');
    expect(hits.slice(0, 2).map((h) => [h.label, h.page])).toEqual([
      ['Microphone', 'voice'],
      ['Microphone access', 'permissions'],
    ]);
    expect(settingHits('')).toHaveLength(46);
  });

  it('shows messages and the voice log only for a query; chats, actions and settings without one', () => {
    const result = { ...empty, chats: [chat('a')], messages: [message(1)], total_messages: 1 };
    expect(paletteSections(inputs({ result })).map((s) => s.id)).toEqual(['chats', 'actions', 'settings']);
    const found = paletteSections(inputs({ result, query: 'find' })).map((s) => s.id);
    expect(found).toEqual(['chats', 'messages', 'files']);
    // Where Go to file can't open (no chat shows), a query offers no Files row.
    expect(paletteSections(inputs({ result, query: 'find', files: false })).map((s) => s.id)).toEqual([
      'chats',
      'messages',
    ]);
  });

  it('shows eight rows with "Show all", and hints at filters left off', () => {
    const messages = Array.from({ length: 12 }, (_, i) => message(i));
    const result = { ...empty, messages, total_messages: 30 };
    const [shown] = paletteSections(inputs({ query: 'find', result, chips: ['messages'] }));
    expect(shown!.rows).toHaveLength(9);
    expect(shown!.rows.at(-1)).toMatchObject({ type: 'more', count: 30 });
    const all = paletteSections(
      inputs({ query: 'find', result, chips: ['messages'], expanded: new Set(['messages']) }),
    );
    expect(all[0]!.rows).toHaveLength(13);
    expect(hintLine(inputs({ query: 'find', result, chips: ['chats', 'actions', 'settings'] }))).toBe(
      'Also 30 in Messages — Ctrl+2 to show',
    );
    expect(hintLine(inputs({ query: '', result, chips: [] }))).toBe('');
  });

  it('reads stored filters, dropping unknown ones', () => {
    expect(readChips(null)).toEqual(['chats', 'messages', 'voicelog']);
    expect(readChips('not json')).toEqual(['chats', 'messages', 'voicelog']);
    expect(readChips('["actions","bogus","settings"]')).toEqual(['actions', 'settings']);
    const now = 10 * 86_400_000;
    expect(
      [now, now - 59_000, now - 5 * 60_000, now - 3 * 3_600_000, now - 2 * 86_400_000].map((t) => ageText(t, now)),
    ).toEqual(['now', 'now', '5m', '3h', '2d']);
  });
});

describe('search palette searching', () => {
  let calls: Record<string, unknown>[];
  let answer: (args: Record<string, unknown>) => ChatSearchResult;
  beforeEach(() => {
    localStorage.clear();
    calls = [];
    answer = () => empty;
    const { client } = fakeCore((cmd, args) => {
      if (cmd !== 'chat_search') return null;
      calls.push(args);
      return answer(args);
    });
    useBridge(client);
  });
  afterEach(() => {
    vi.useRealTimers();
    useBridge(null);
  });

  it('adds the voice log once per installation without storing it', () => {
    localStorage.setItem(kChipsKey, '["chats"]');
    expect(new SearchPaletteState({ folder: null, voice: true }).chips).toEqual(['chats', 'voicelog']);
    expect(localStorage.getItem(kVoiceFlagKey)).toBe('1');
    expect(localStorage.getItem(kChipsKey)).toBe('["chats"]');
    expect(new SearchPaletteState({ folder: null, voice: true }).chips).toEqual(['chats']);
    const voiceOnly = new SearchPaletteState({ folder: null, voice: true, onlyChips: ['voicelog'] });
    voiceOnly.toggle('chats');
    expect(localStorage.getItem(kChipsKey)).toBe('["chats"]');
  });

  it('sends one search 150 ms after the last key and drops an older answer', async () => {
    vi.useFakeTimers();
    const palette = new SearchPaletteState({ folder: '/p', voice: true });
    palette.setScope('project');
    for (const text of ['f', 'fi', 'fin']) {
      palette.setQuery(text);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(calls.map((c) => c.query)).toEqual(['']);
    await vi.advanceTimersByTimeAsync(50);
    expect(calls.at(-1)).toEqual({ query: 'fin', folder: '/p', limit: 200, voice: true });

    // An answer that comes after a newer search started is not shown.
    answer = (args) =>
      args.query === 'slow' ? { ...empty, chats: [chat('old')] } : { ...empty, chats: [chat('new')] };
    palette.setQuery('slow');
    vi.advanceTimersByTime(150);
    palette.setQuery('');
    await vi.runAllTimersAsync();
    expect(palette.result?.chats.map((c) => c.sid)).toEqual(['new']);
    expect(palette.searching).toBe(false);
  });
});
