import { describe, expect, it } from 'vitest';
import {
  FileLists,
  goRows,
  hereWorkspace,
  kListLifeMs,
  otherWorkspaces,
  workspaceKey,
  type GoWorkspace,
} from './goToFile';
import type { Workspace } from './records';

const ws = (id: string, name: string, state?: string): Workspace => ({ id, name, branch: `b/${id}`, state });

describe('the workspaces Go to file searches', () => {
  const projects = [
    { folder: '/shop', name: 'shop' },
    { folder: '/blog', name: 'blog' },
  ];
  const trees = {
    '/shop': { ws: [ws('main', 'shop'), ws('w1', 'fix-cart'), ws('w2', 'old', 'archived')] },
    '/blog': { ws: [ws('w3', '')] },
  };

  it('labels every live workspace of every project but the open one, each root as "root"', () => {
    const here = hereWorkspace('/shop', 'w1', projects, trees['/shop'].ws);
    expect(here.label).toBe('shop · fix-cart');
    expect(otherWorkspaces(projects, trees, here).map((w) => w.label)).toEqual([
      'shop · root',
      'blog · root',
      'blog · w3',
    ]);
  });
});

describe('the rows of a query', () => {
  const here: GoWorkspace = { folder: '/shop', wsId: 'main', project: 'shop', label: 'shop · root' };
  const other: GoWorkspace = { folder: '/blog', wsId: 'main', project: 'blog', label: 'blog · root' };
  const files: Record<string, string[]> = {
    [workspaceKey(here)]: [
      ...Array.from({ length: 45 }, (_, i) => `src/deep/folder/file${i}.ts`),
      'b.ts',
      'src/a.ts',
      'zeta.md',
    ],
    [workspaceKey(other)]: ['post.md', 'src/a.ts'],
  };
  const lists = (w: GoWorkspace) => files[workspaceKey(w)] ?? [];
  const paths = (rows: { path: string }[]) => rows.map((r) => r.path);

  it('with no query lists only the open workspace, 40 at most, shortest paths first', () => {
    const rows = goRows('', here, [other], lists, new Set(), null);
    expect(rows.first).toHaveLength(40);
    expect(paths(rows.first).slice(0, 3)).toEqual(['b.ts', 'zeta.md', 'src/a.ts']);
    expect(rows.others).toEqual([]);
  });

  it("adds the other workspaces' matches once a letter is typed, and ranks a changed file higher, marked", () => {
    const rows = goRows(' A ', here, [other], lists, new Set(['zeta.md']), null);
    expect(paths(rows.first).slice(0, 2)).toEqual(['zeta.md', 'src/a.ts']);
    expect(rows.first[0]!.changed).toBe(true);
    expect(rows.first.find((r) => r.path === 'src/a.ts')!.changed).toBe(false);
    expect(rows.others.map((r) => `${r.ws.label} ${r.path}`)).toEqual(['blog · root src/a.ts']);
  });

  it('drops what does not match, and searches only the chosen workspace', () => {
    expect(goRows('qqq', here, [other], lists, new Set(), null)).toEqual({ first: [], others: [] });
    const scoped = goRows('', here, [other], lists, new Set(), workspaceKey(other));
    expect(paths(scoped.first)).toEqual(['post.md', 'src/a.ts']);
    expect(scoped.others).toEqual([]);
  });
});

describe("the page's file lists", () => {
  it('reuses a list younger than a minute, and not one older', () => {
    const lists = new FileLists();
    lists.put('/shop::main', ['a.ts'], 1000);
    expect(lists.fresh('/shop::main', 1000 + kListLifeMs - 1)).toEqual(['a.ts']);
    expect(lists.fresh('/shop::main', 1000 + kListLifeMs)).toBeNull();
    expect(lists.fresh('/blog::main', 1000)).toBeNull();
  });
});
