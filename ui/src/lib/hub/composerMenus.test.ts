import { describe, expect, it } from 'vitest';
import {
  filterCommands,
  historyStep,
  sentHistory,
  lumoCommands,
  modelLabel,
  modelLabelIn,
  tokenSize,
  type ModelCatalog,
  permissionLabel,
  permissionModes,
  pickCommand,
  slashMenuKey,
  slashQuery,
} from './composerMenus';

describe('slash command menu', () => {
  const idle = lumoCommands({ harness: 'claude', busy: false, hasEffort: false, loops: false });

  it('lists the Lumo commands the chat allows, in order', () => {
    expect(idle.map((c) => c.name)).toEqual(['compact', 'model', 'plan', 'rename', 'new']);
    const busyPi = lumoCommands({ harness: 'pi', busy: true, hasEffort: true, loops: true });
    expect(busyPi.map((c) => c.name)).toEqual(['model', 'effort', 'rename', 'loop', 'new', 'stop']);
  });

  it.each([
    ['/re', 3, 0, 're'],
    ['/', 1, 0, ''],
    ['/rename x', 9, 0, null],
    ['/rename x', 4, 0, 'ren'],
    ['/rename', 3, 2, null],
    ['hello /x', 8, 0, null],
  ])('%j with the caret at %i (selection %i) queries %j', (text, caret, selection, query) => {
    expect(slashQuery(text, caret, selection)).toBe(query);
  });

  it('filters by score and keeps list order without a query', () => {
    expect(filterCommands(idle, '').map((c) => c.name)).toEqual(idle.map((c) => c.name));
    expect(filterCommands(idle, 'n')[0]!.name).toBe('new');
    expect(filterCommands(idle, 'zz')).toEqual([]);
  });

  it('picks a command keeping the rest of the text', () => {
    expect(pickCommand('/re my title', 'rename')).toBe('/rename my title');
    expect(pickCommand('/co', 'compact')).toBe('/compact ');
  });

  it('moves with wrapping, picks, and lets Enter send a command named exactly', () => {
    const menu = filterCommands(idle, '');
    expect(slashMenuKey('ArrowUp', 0, menu, '')).toEqual({ action: 'move', to: menu.length - 1 });
    expect(slashMenuKey('ArrowDown', menu.length - 1, menu, '')).toEqual({ action: 'move', to: 0 });
    expect(slashMenuKey('Tab', 1, menu, '')).toEqual({ action: 'pick' });
    expect(slashMenuKey('Enter', 0, filterCommands(idle, 'new'), 'new')).toEqual({ action: 'send' });
    expect(slashMenuKey('Enter', 0, filterCommands(idle, 'ne'), 'ne')).toEqual({ action: 'pick' });
    expect(slashMenuKey('Escape', 0, menu, '')).toEqual({ action: 'close' });
    expect(slashMenuKey('a', 0, menu, '')).toBeNull();
  });
});

describe('permission modes and model labels', () => {
  it('offers plan mode only to Claude Code and labels modes per agent', () => {
    expect(permissionModes('claude').map((m) => m.value)).toEqual(['auto', 'ask-destructive', 'ask', 'plan']);
    expect(permissionModes('codex').map((m) => m.value)).toEqual(['auto', 'ask-destructive', 'ask']);
    expect(permissionLabel('codex', 'auto')).toBe('Auto review');
    expect(permissionLabel('cursor', 'ask')).toBe('Ask: commands');
    expect(permissionLabel('claude', 'bypass')).toBe('bypass');
  });

  it.each([
    ['claude-opus-4-5-20251101', 'Opus 4.5'],
    ['claude-sonnet-4[1m]', 'Sonnet 4 · 1M'],
    ['claude-haiku-3-20240307', 'Haiku 3'],
    ['gpt-5-codex', 'gpt-5-codex'],
    [null, 'Model'],
  ])('labels %j as %j', (model, label) => {
    expect(modelLabel(model)).toBe(label);
  });
});

describe('message history', () => {
  it('lists sent requests, leaving out bracketed notes, empty ones and repeats in a row', () => {
    const entries = [
      { kind: 'user', text: 'a' },
      { kind: 'agent', text: 'reply' },
      { kind: 'user', text: 'a' },
      { kind: 'user', text: '[note]' },
      { kind: 'command', text: '/compact' },
      { kind: 'user', text: '', attachments: ['/x.png'] },
      { kind: 'user', text: 'a' },
    ];
    expect(sentHistory(entries)).toEqual([
      { text: 'a', paths: [] },
      { text: '/compact', paths: [] },
      { text: '', paths: ['/x.png'] },
      { text: 'a', paths: [] },
    ]);
  });

  it.each([
    [null, 3, -1, 2],
    [null, 3, 1, undefined],
    [2, 3, -1, 1],
    [0, 3, -1, 0],
    [1, 3, 1, 2],
    [2, 3, 1, null],
    [null, 0, -1, undefined],
  ] as const)('from %j of %i, %i goes to %j', (pos, length, dir, next) => {
    expect(historyStep(pos, length, dir)).toBe(next);
  });
});

describe('model labels from a catalogue', () => {
  const catalog: ModelCatalog = {
    models: [
      { id: 'gemini-3-pro', label: 'Gemini 3 Pro', context: 1_048_576, is_default: true },
      { id: 'm-200', label: 'M · 200k', context: 200_000 },
      { id: 'bare', label: 'Bare' },
    ],
    effort_levels: [],
  };

  it.each([
    ['gemini-3-pro-high', 'Gemini 3 Pro · 1.05M'],
    [null, 'Gemini 3 Pro · 1.05M'],
    ['m-200', 'M · 200k'],
    ['bare', 'Bare'],
    ['claude-opus-4-5', 'Opus 4.5'],
  ])('%j reads %j', (model, label) => {
    expect(modelLabelIn(catalog, model)).toBe(label);
  });

  it('writes token sizes', () => {
    expect([tokenSize(2_000_000), tokenSize(128_000), tokenSize(1_500)]).toEqual(['2M', '128k', '2k']);
  });
});
