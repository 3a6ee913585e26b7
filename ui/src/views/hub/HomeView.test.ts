// @vitest-environment happy-dom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ProjectTree } from '../../lib/hub/ProjectTrees.svelte';
import HomeView from './HomeView.svelte';

let shown: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
});

const now = new Date(2026, 11, 21, 9).getTime();
const tree: Record<string, ProjectTree> = {
  '/a': {
    ws: [
      { id: 'main', name: 'main', branch: 'trunk' },
      {
        id: 'w1',
        name: 'blue-fox',
        branch: 'lumo/login',
        updated: now - 10 * 86_400_000,
        git_status: { added: 12, removed: 3, added_pending: 12, removed_pending: 3, pending: 1 },
      },
    ],
    sessions: [
      {
        id: 'c1',
        workspace_id: 'main',
        title: 'Tidy docs',
        harness: 'claude',
        account: 'default',
        last_sent: now - 60_000,
        updated: now - 60_000,
        status: 'running',
      },
    ],
  },
};

function show(props: Partial<Record<string, unknown>> = {}) {
  const onOpenWs = vi.fn();
  const onCreate = vi.fn();
  shown = mount(HomeView, {
    target: document.body,
    props: { projects: [{ folder: '/a', name: 'atlas' }], tree, now, onOpenWs, onCreate, ...props },
  });
  flushSync();
  return { onOpenWs, onCreate };
}

const search = (text: string) => {
  const field = document.querySelector('input[type="search"]') as HTMLInputElement;
  field.value = text;
  field.dispatchEvent(new Event('input'));
  flushSync();
};

describe('HomeView', () => {
  it('shows the groups with their counts and rows, and opens a workspace', () => {
    const { onOpenWs, onCreate } = show();
    expect(document.querySelector('h1')?.textContent).toBe('Home');
    expect([...document.querySelectorAll('h2')].map((h) => h.textContent)).toEqual(['Today 1', 'Last week 1']);
    const rows = [...document.querySelectorAll('button.row')] as HTMLElement[];
    expect(rows.map((r) => r.title)).toEqual(['atlas', 'atlas · ⎇ lumo/login']);
    expect(rows[0]!.querySelector('.title')?.textContent).toBe('Tidy docs');
    expect(rows[0]!.querySelector('.initial')?.textContent).toBe('A');
    expect(rows[0]!.querySelector('.agent')?.getAttribute('title')).toBe('claude');
    expect(rows[0]!.querySelector('.agent.live')).not.toBeNull();
    expect(rows[0]!.querySelector('.age')?.textContent).toBe('1m');
    expect(rows[0]!.querySelector('.badge')).toBeNull();
    expect(rows[1]!.querySelector('.badge .pending')?.textContent).toBe('+12 −3');
    expect(rows[1]!.querySelector('.agent svg')).toBeNull();
    rows[1]!.click();
    expect(onOpenWs).toHaveBeenCalledWith('/a', tree['/a']!.ws[1]);
    [...document.querySelectorAll('button')].find((b) => b.textContent === 'Create workspace')?.click();
    expect(onCreate).toHaveBeenCalledOnce();
  });

  it('says why the list is empty', () => {
    show();
    search('LUMO/LOGIN');
    expect([...document.querySelectorAll('button.row')].map((r) => (r as HTMLElement).title)).toEqual([
      'atlas · ⎇ lumo/login',
    ]);
    search('zebra');
    expect(document.querySelector('.empty')?.textContent).toBe('Nothing matches.');
    unmount(shown!);
    show({ projects: [], tree: {} });
    expect(document.querySelector('.empty')?.textContent).toBe(
      'No workspaces yet — Create workspace, or say something to the notch.',
    );
  });
});
