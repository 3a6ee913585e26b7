import { describe, expect, it } from 'vitest';
import {
  filterCommands,
  knownCommandNames,
  slashEntries,
  historyStep,
  sentHistory,
  lumoCommands,
  matchEffort,
  matchModel,
  modelLabel,
  modelLabelIn,
  pickerRows,
  tokenSize,
  type ModelCatalog,
  permissionLabel,
  permissionModes,
  pickCommand,
  slashMenuKey,
  slashQuery,
  refusedModel,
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
    // OpenCode's check misses PowerShell's .NET calls on Windows only.
    const opencode = (onWindows: boolean) => permissionModes('opencode', onWindows).map((m) => m.desc);
    expect(opencode(true).filter((d) => d.includes('PowerShell .NET calls'))).toHaveLength(2);
    expect(opencode(false).some((d) => d.includes('PowerShell'))).toBe(false);
    expect(opencode(false)[1]).toBe(
      'Commands ask first, and changes outside the project; edits in it go by themselves. Subagents are off',
    );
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

  it.each([
    ['an id, any case', 'BARE', 'bare'],
    ['a label', 'gemini 3 pro', 'gemini-3-pro'],
    ['the only one holding it', 'gem', 'gemini-3-pro'],
    ['an exact name before one that holds it', 'm-200', 'm-200'],
    ['several holding it', 'e', undefined],
    ['none', 'zzz', undefined],
    ['nothing', ' ', undefined],
  ])('"/model" takes %s', (_, text, id) => {
    expect(matchModel(catalog, text)?.id).toBe(id);
  });

  it('"/effort" takes a level of the catalogue, any case', () => {
    const levels = { ...catalog, effort_levels: ['low', 'high', 'max'] };
    expect([matchEffort(levels, 'High'), matchEffort(levels, 'hi'), matchEffort(levels, '')]).toEqual([
      'high',
      undefined,
      undefined,
    ]);
  });

  it('writes token sizes', () => {
    expect([tokenSize(2_000_000), tokenSize(128_000), tokenSize(1_500)]).toEqual(['2M', '128k', '2k']);
  });
});

describe("the slash menu with the agent's own commands", () => {
  const lumo = lumoCommands({ harness: 'claude', busy: false, hasEffort: false, loops: false });
  const claudeList = [
    { name: 'review', desc: 'Review a PR', builtin: true },
    { name: 'deploy-notes', desc: 'A skill of the project' },
    { name: 'model', desc: "Claude's own model picker", builtin: true },
    { name: 'loop', desc: 'Reserved even when loops are off', builtin: true },
    { name: 'cost', desc: 'Usage', builtin: true, aliases: ['usage'] },
    { name: 'review', desc: 'A repeat', builtin: true },
  ];

  it('merges Lumo first, then the agent, then skills, never taking a reserved or repeated name', () => {
    const menu = filterCommands(slashEntries(lumo, claudeList, 'claude', 'Claude Code'), '');
    expect(menu.map((c) => `${c.tag}:${c.name}`)).toEqual([
      'Lumo:compact',
      'Lumo:model',
      'Lumo:plan',
      'Lumo:rename',
      'Lumo:new',
      'Claude Code:review',
      'Claude Code:cost',
      'skill:deploy-notes',
    ]);
  });

  it('counts a "$" name as a skill for any agent, and built-ins of other agents as theirs', () => {
    const codex = lumoCommands({ harness: 'codex', busy: false, hasEffort: false, loops: false });
    const menu = slashEntries(
      codex,
      [{ name: '$fix-tests' }, { name: '/init', desc: 'Write AGENTS.md' }],
      'codex',
      'Codex',
    );
    expect(menu.slice(-2).map((c) => [c.name, c.group, c.tag])).toEqual([
      ['$fix-tests', 2, 'skill'],
      ['init', 1, 'Codex'],
    ]);
  });

  it('orders a query by score, then group, then list order', () => {
    const agent = [{ name: 'nez' }, { name: 'nex', builtin: true }, { name: 'renew', builtin: true }];
    const menu = slashEntries(lumo, agent, 'claude', 'Claude Code');
    // Equal scores: Lumo's, then the agent's, then the skill, though the skill came first.
    expect(
      filterCommands(menu, 'ne')
        .slice(0, 3)
        .map((c) => c.name),
    ).toEqual(['new', 'nex', 'nez']);
    expect(filterCommands(menu, 'ren').map((c) => c.name)).toEqual(['renew', 'rename']);
  });

  it('knows every name and alias for pills', () => {
    const names = knownCommandNames(lumo, claudeList);
    expect(['compact', 'review', 'cost', 'usage', 'deploy-notes'].every((n) => names.has(n))).toBe(true);
    expect(names.has('stop')).toBe(false);
  });
});

describe('pickerRows', () => {
  const models = [
    { label: 'Default' },
    { label: 'Opus 4.1', title: 'claude-opus-4-1', group: 'Anthropic' },
    { label: 'GPT-5', title: 'openai/gpt-5', group: 'OpenAI' },
    { label: 'Sonnet 4.5', title: 'claude-sonnet-4-5', group: 'Anthropic' },
  ];
  const text = (rows: ReturnType<typeof pickerRows>) =>
    rows.map((row) => ('header' in row ? `# ${row.header}` : row.item.label));

  it('lists each group together, under its heading, in the order the groups first come', () => {
    expect(text(pickerRows(models, ''))).toEqual([
      'Default',
      '# Anthropic',
      'Opus 4.1',
      'Sonnet 4.5',
      '# OpenAI',
      'GPT-5',
    ]);
  });

  it('heads no group when the items come in one', () => {
    expect(text(pickerRows(models.slice(0, 2), ''))).toEqual(['Default', 'Opus 4.1']);
  });

  it('keeps the items with every word of the query, in the label or the id, and the headings of those left', () => {
    expect(text(pickerRows(models, 'CLAUDE 4'))).toEqual(['# Anthropic', 'Opus 4.1', 'Sonnet 4.5']);
    expect(text(pickerRows(models, 'gpt'))).toEqual(['# OpenAI', 'GPT-5']);
    expect(pickerRows(models, 'gemini')).toEqual([]);
  });
});

describe('the model the agent refused', () => {
  const refusal = { kind: 'model_unavailable', model: 'gpt-9' };
  it.each([
    ['a refusal after the last reply', [{ kind: 'agent' }, { kind: 'user' }, refusal], 'codex', 'gpt-9'],
    ['a reply since the refusal', [refusal, { kind: 'user' }, { kind: 'agent' }], 'codex', null],
    ['Claude Code, which offers Sonnet instead', [{ kind: 'user' }, refusal], 'claude', null],
    ['a refusal naming no model', [{ kind: 'model_unavailable', model: null }], 'opencode', null],
    ['no refusal', [{ kind: 'user' }], 'opencode', null],
  ])('%s', (_, rows, harness, refused) => {
    expect(refusedModel(rows, harness)).toBe(refused);
  });
});
