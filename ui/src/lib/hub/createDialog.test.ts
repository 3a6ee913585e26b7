import { describe, expect, it } from 'vitest';
import {
  agentUnavailable,
  defaultWorkspace,
  filterProjects,
  modelGroups,
  moveHighlight,
  rootFolderNote,
  workspaceButtonText,
} from './createDialog';
import { effortBars } from './composerMenus';

const projects = [
  { folder: '/home/ann/code/lumo-site', name: 'lumo-site' },
  { folder: '/home/ann/work/api', name: 'api' },
  { folder: '/home/ann/lumo', name: 'lumo' },
  { folder: '/srv/misc/tools', name: 'scratch' },
];

describe('filterProjects', () => {
  it.each([
    // An empty filter (or blanks) keeps every project in list order.
    ['', ['lumo-site', 'api', 'lumo', 'scratch']],
    ['   ', ['lumo-site', 'api', 'lumo', 'scratch']],
    // A name holding the text beats a longer one, and both beat a folder-only match.
    ['LUMO ', ['lumo', 'lumo-site']],
    // Only the folder path holds "tools": the project still shows under its own name.
    ['tools', ['scratch']],
    // Letters in order across the path.
    ['hawa', ['api']],
    ['zzz', []],
  ])('%j keeps %j', (filter, names) => {
    expect(filterProjects(projects, filter).map((p) => p.name)).toEqual(names);
  });

  it('keeps list order between projects that score the same', () => {
    const twins = [
      { folder: '/a/one/app', name: 'app' },
      { folder: '/b/two/app', name: 'app' },
    ];
    expect(filterProjects(twins, 'app').map((p) => p.folder)).toEqual(['/a/one/app', '/b/two/app']);
  });
});

describe('moveHighlight', () => {
  it.each([
    [0, 3, 1, 1],
    [2, 3, 1, 0],
    [0, 3, -1, 2],
    [0, 0, 1, 0],
  ] as const)('from %i of %i by %i is %i', (at, count, step, to) => {
    expect(moveHighlight(at, count, step)).toBe(to);
  });
});

describe('where a chat runs', () => {
  it('defaults to a new worktree only in a repository', () => {
    expect(defaultWorkspace(true)).toBe('new');
    expect(defaultWorkspace(false)).toBe('main');
  });

  it.each([
    [true, 'main', '· edits main directly'],
    [true, null, '· work directly in the project'],
    [false, 'main', '· work directly in the project'],
  ] as const)('a repository %j on %j notes %j', (repo, branch, note) => {
    expect(rootFolderNote(repo, branch)).toBe(note);
  });

  it.each([
    ['new', 'x', 'New workspace'],
    ['main', 'x', 'Root folder'],
    ['ws-1', 'feature/a', 'feature/a'],
    ['ws-1', '', 'Workspace'],
  ])('choice %j reads %j', (choice, branch, text) => {
    expect(workspaceButtonText(choice, branch)).toBe(text);
  });
});

describe('agentUnavailable', () => {
  const git = 'Needs Git — install it in Settings → Agents';
  it.each([
    [{ id: 'codex', name: 'Codex', installed: true }, undefined],
    [{ id: 'codex', name: 'Codex', installed: false, broken_needs: 'git' }, git],
    [
      { id: 'codex', name: 'Codex', installed: false, needs_node: true },
      'Needs Node.js — install it in Settings → Agents',
    ],
    [{ id: 'codex', name: 'Codex', installed: true, broken: 'bad config' }, "Doesn't run: bad config"],
    [{ id: 'codex', name: 'Codex', installed: false }, 'Not installed'],
    [undefined, 'Not installed'],
  ])('%j: %j', (status, why) => {
    expect(agentUnavailable(status, git)).toBe(why);
  });
});

describe('effortBars', () => {
  const levels = ['low', 'medium', 'high'];
  it.each([
    ['low', 1],
    ['medium', 3],
    ['high', 4],
    ['max', 0],
    [null, 0],
  ])('%j lights %i', (level, bars) => {
    expect(effortBars(levels, level)).toBe(bars);
  });

  it('lights at least one bar in a long list', () => {
    expect(effortBars(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'], 'a')).toBe(1);
  });
});

describe('modelGroups', () => {
  const models = [
    { id: 'opus', label: 'Opus 4.7', group: 'Claude' },
    { id: 'gpt-x', label: 'GPT X', group: 'OpenAI' },
    { id: 'sonnet', label: 'Sonnet 4.6', group: 'Claude' },
    { id: 'local', label: 'Local' },
  ];
  const shape = (search: string) =>
    modelGroups(models, search).map((g) => [g.heading, g.models.map((m) => m.id)] as const);

  it.each([
    // Groups in the order they first appear, the ungrouped ones under "Other".
    [
      '',
      [
        ['Claude', ['opus', 'sonnet']],
        ['OpenAI', ['gpt-x']],
        ['Other', ['local']],
      ],
    ],
    // One group left: no heading. The search reads labels and ids.
    [' SON', [['', ['sonnet']]]],
    ['gpt-', [['', ['gpt-x']]]],
    ['nothing', []],
  ])('%j', (search, groups) => {
    expect(shape(search)).toEqual(groups);
  });
});
