import { describe, expect, it, test } from 'vitest';
import {
  branchChip,
  branchEdit,
  branchRename,
  costText,
  modeItems,
  prButton,
  prEntryCount,
  runningTopSubAgents,
  spotlightTitle,
  statusText,
  subAgentsText,
  workspaceName,
  workspaceRename,
  WorkspaceWatch,
} from './chatHeader';
import type { PrStatus } from './checks';
import type { Workspace } from './records';
import type { Entry } from './transcript';

function ws(fields: Partial<Workspace> = {}): Workspace {
  return { id: 'w1', name: 'parser', branch: 'lumo/parser', ...fields };
}

describe("the header's workspace name", () => {
  test.each<[string, Workspace | undefined, ReturnType<typeof workspaceName>]>([
    ['no workspace', undefined, { kind: 'none', text: '—' }],
    ['the root', ws({ id: 'main', name: 'shop' }), { kind: 'root', text: 'root' }],
    ['a named one', ws(), { kind: 'named', text: 'parser', title: 'Rename workspace — parser', stored: 'parser' }],
    [
      'one still being named: its field holds the stored name',
      ws({ name: 'tmp-3', naming: true }),
      { kind: 'named', text: 'new chat', title: 'Rename workspace — new chat', stored: 'tmp-3' },
    ],
  ])('%s', (_, workspace, shown) => {
    expect(workspaceName(workspace)).toEqual(shown);
  });

  test.each([
    ['  ', 'parser', null],
    [' parser ', 'parser', null],
    ['  lexer ', 'parser', 'lexer'],
  ])('typed %j over %j sends %j', (typed, stored, sent) => {
    expect(workspaceRename(typed, stored)).toBe(sent);
  });
});

describe('the branch chip', () => {
  it("shows the root folder's branch as it is checked out now, not to be renamed", () => {
    const root = ws({ id: 'main', branch: 'main', git_status: { branch: 'feature' } });
    expect(branchChip(root)).toEqual({ text: 'feature', title: "The root folder's branch", editable: false });
    expect(branchChip(ws({ id: 'main', branch: '', git_status: { branch: null } }))).toBeNull();
  });

  it("offers a workspace's branch for renaming, and shows nothing without one", () => {
    expect(branchChip(ws())).toEqual({ text: 'lumo/parser', title: 'Rename branch — lumo/parser', editable: true });
    expect(branchChip(ws({ branch: '' }))).toBeNull();
    expect(branchChip(undefined)).toBeNull();
  });

  test.each<[string, string | null | undefined, { prefix: string | null; rest: string }]>([
    ['lumo/parser', undefined, { prefix: 'lumo/', rest: 'parser' }],
    ['lumo/parser', null, { prefix: 'lumo/', rest: 'parser' }],
    ['team/parser', 'team/', { prefix: 'team/', rest: 'parser' }],
    // A branch without the workspace's prefix is edited whole.
    ['lumo/parser', 'team/', { prefix: null, rest: 'lumo/parser' }],
    ['fix-typo', undefined, { prefix: null, rest: 'fix-typo' }],
  ])('%j with the prefix %j is edited as %j', (branch, prefix, shown) => {
    expect(branchEdit(branch, prefix)).toEqual(shown);
  });

  test.each([
    ['', 'parser', null],
    ['   ', 'parser', null],
    // Sending back a whole branch without the prefix would make the core put the prefix before it.
    ['fix-typo', 'fix-typo', null],
    [' fix-typo ', 'fix-typo', null],
    [' lexer ', 'parser', 'lexer'],
  ])('typed %j over %j sends %j', (typed, held, sent) => {
    expect(branchRename(typed, held)).toBe(sent);
  });
});

test.each<[number | null | undefined, string | null]>([
  [undefined, null],
  [null, null],
  [0, null],
  [-0.5, null],
  [Number.NaN, null],
  [0.004, '<$0.01'],
  [0.01, '$0.01'],
  [1.234, '$1.23'],
  [12, '$12.00'],
])('a cost of %j shows %j', (cost, shown) => {
  expect(costText(cost)).toBe(shown);
});

test('the Spotlight chip names what the root had checked out', () => {
  expect(spotlightTitle('main')).toBe("The repo root is checked out on this workspace's snapshot (was on main)");
  expect(spotlightTitle(undefined)).toBe("The repo root is checked out on this workspace's snapshot");
});

describe('the pull request button', () => {
  const open: PrStatus = {
    number: 12,
    title: 'Stream the parser',
    url: 'https://github.com/o/r/pull/12',
    state: 'OPEN',
  };
  const create = { kind: 'create', text: 'Create PR', title: 'Commit, push and open a pull request (Ctrl+Shift+P)' };

  test.each<[string, PrStatus | null, string]>([
    ['open', open, ' #12'],
    ['a draft', { ...open, is_draft: true }, ' #12 · draft'],
    ['merged', { ...open, state: 'MERGED' }, ' #12 · merged'],
    ['a closed draft', { ...open, state: 'CLOSED', is_draft: true }, ' #12 · draft · closed'],
  ])('%s', (_, pr, text) => {
    expect(prButton(pr)).toEqual({
      kind: 'open',
      text,
      title: 'Stream the parser — open on GitHub (Ctrl+Shift+P)',
      url: open.url,
    });
  });

  it("keeps the pull request's own title as it is", () => {
    expect(prButton({ ...open, title: 'Map ⌘K to search' }).title).toBe(
      'Map ⌘K to search — open on GitHub (Ctrl+Shift+P)',
    );
  });

  it("offers to make one without a pull request, or with only the branch's last merged one", () => {
    expect(prButton(null)).toEqual(create);
    expect(prButton({ ...open, state: 'MERGED', history: true })).toEqual(create);
  });

  it('is read again as branch and merge entries come in the same workspace', () => {
    const watch = new WorkspaceWatch();
    const steps = (
      [
        [null, 0],
        ['/p|w1', 0],
        ['/p|w1', 0],
        ['/p|w1', 1],
        // Fewer (another page, a reloaded transcript), then as many again: nothing new.
        ['/p|w1', 0],
        ['/p|w1', 1],
        ['/p|w1', 2],
        // Another workspace with more entries is taken afresh, not reloaded on top.
        ['/p|w2', 5],
        ['/p|w2', 5],
      ] as const
    ).map(([key, count]) => watch.next(key, count));
    expect(steps).toEqual(['workspace', 'workspace', null, 'reload', null, null, 'reload', 'workspace', null]);
  });

  it('counts the branch and merge entries', () => {
    const rows: Entry[] = [
      { kind: 'user', ts: 1 },
      { kind: 'branch', ts: 2 },
      { kind: 'agent', ts: 3 },
      { kind: 'merged', ts: 4 },
    ];
    expect(prEntryCount(rows)).toBe(2);
  });
});

test("the mode menu lists the agent's modes with their descriptions, the current one checked", () => {
  const claude = modeItems('claude', 'ask', false);
  expect(claude.map((m) => m.value)).toEqual(['auto', 'ask-destructive', 'ask', 'plan']);
  expect(claude.find((m) => m.checked)?.value).toBe('ask');
  expect(claude.at(-1)?.label).toBe('Plan · Plans first — changes nothing until you approve the plan');
  expect(modeItems('codex', 'auto', false).map((m) => m.value)).toEqual(['auto', 'ask-destructive', 'ask']);
});

describe('the sub-agents chip', () => {
  const agent = (id: string, fields: Partial<Entry> = {}): Entry => ({
    kind: 'tool',
    tool_kind: 'agent',
    id,
    ts: 1,
    text: `Task ${id}`,
    status: 'running',
    ...fields,
  });
  const rows: Entry[] = [
    agent('a1'),
    // Nested under a1: not top-level.
    agent('a2', { parent: 'a1' }),
    agent('a3', { status: 'completed' }),
    // Its parent is not a sub-agent of these entries: top-level.
    agent('a4', { parent: 'gone' }),
    { kind: 'tool', tool_kind: 'read', id: 't1', parent: 'a1', ts: 2, status: 'running' },
  ];

  it('counts the running top-level sub-agents, in the order they came', () => {
    expect(runningTopSubAgents(rows, true).map((s) => s.id)).toEqual(['a1', 'a4']);
  });

  it('counts none once the turn is over, whatever the entries say', () => {
    expect(runningTopSubAgents(rows, false)).toEqual([]);
  });

  test.each([
    [1, '1 agent'],
    [3, '3 agents'],
  ])('%i reads %j', (n, text) => {
    expect(subAgentsText(n)).toBe(text);
  });
});

test.each([
  ['running', 'Running'],
  ['idle', 'Idle'],
  [undefined, 'Idle'],
])('the status %j reads %j', (status, text) => {
  expect(statusText(status)).toBe(text);
});
