// @vitest-environment happy-dom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../../lib/bridge';
import { FileLists, type GoWorkspace } from '../../lib/hub/goToFile';
import { fakeCore } from '../../test/FakeSocket';
import GoToFile from './GoToFile.svelte';

let shown: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  useBridge(null);
});

const here: GoWorkspace = { folder: '/shop', wsId: 'main', project: 'shop', label: 'shop · root' };
const blog: GoWorkspace = { folder: '/blog', wsId: 'main', project: 'blog', label: 'blog · root' };
const files: Record<string, string[]> = { '/shop': ['src/app.ts', 'README.md', 'src/cart.ts'], '/blog': ['post.md'] };

/** A core listing each project's files; answers the folders asked for, in order. */
function filesCore(failing = new Set<string>()) {
  const asked: string[] = [];
  const { client } = fakeCore((cmd, args) => {
    if (cmd !== 'workspace_files') return null;
    asked.push(String(args.folder));
    if (failing.has(String(args.folder))) throw new Error('no such workspace');
    return files[String(args.folder)] ?? [];
  });
  useBridge(client);
  return asked;
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

function open(lists: FileLists, initial = '') {
  const picked: string[] = [];
  const onClose = vi.fn();
  shown = mount(GoToFile, {
    target: document.body,
    props: {
      initial,
      here,
      others: [blog],
      changed: new Set(['src/cart.ts']),
      lists,
      onPick: (ws: GoWorkspace, path: string) => picked.push(`${ws.project}:${path}`),
      onClose,
    },
  });
  const field = document.querySelector<HTMLInputElement>('input[aria-label="Go to file"]')!;
  const key = (k: string) => {
    field.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    flushSync();
  };
  const type = (text: string) => {
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };
  const options = () =>
    [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent?.replace(/\s+/g, ' ').trim());
  const selected = () => document.querySelector('[role="option"][aria-selected="true"]')?.textContent?.trim();
  return { picked, onClose, key, type, options, selected, field };
}

describe('Go to file', () => {
  it("lists this workspace's files, a changed one first and marked, and moves without wrapping", async () => {
    filesCore();
    const go = open(new FileLists());
    expect(document.body.textContent).toContain('Loading files…');
    await settle();
    expect(go.options()).toEqual(['cart.ts src', 'README.md', 'app.ts src']);
    expect(document.querySelector('[role="option"] .dot')?.getAttribute('title')).toBe('Changed on this branch');
    go.key('ArrowUp');
    expect(go.selected()).toContain('cart.ts');
    go.key('ArrowDown');
    go.key('ArrowDown');
    go.key('ArrowDown');
    expect(go.selected()).toContain('app.ts');
    go.key('Enter');
    expect(go.picked).toEqual(['shop:src/app.ts']);
  });

  it('picks the best match of a query typed with Enter before the list came, once it comes', async () => {
    filesCore();
    const go = open(new FileLists());
    go.type('app');
    go.key('Enter');
    expect(go.picked).toEqual([]);
    await settle();
    expect(go.picked).toEqual(['shop:src/app.ts']);
  });

  it("adds the other workspaces' files under their heading once something is typed; the scope narrows it", async () => {
    filesCore();
    const go = open(new FileLists());
    await settle();
    expect(document.body.textContent).not.toContain('Other workspaces');
    go.type('p');
    expect(document.body.textContent).toContain('Other workspaces');
    expect(go.options().at(-1)).toBe('blog · root post.md');
    expect(go.selected()).toContain('app.ts');

    const pill = document.querySelector<HTMLButtonElement>('button[title="Where to search"]')!;
    expect(pill.textContent?.trim()).toBe('All workspaces');
    pill.click();
    flushSync();
    const choices = [...document.querySelectorAll<HTMLButtonElement>('[role="menu"] [role="menuitem"]')];
    expect(choices.map((c) => c.textContent?.trim())).toEqual(['All workspaces', 'shop · root', 'blog · root']);
    choices[2]!.click();
    flushSync();
    expect(pill.textContent?.trim()).toBe('blog · root');
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(go.field);
    expect(go.options()).toEqual(['blog · root post.md']);
    go.type('zzz');
    expect(document.body.textContent).toContain('No file matches.');
    go.key('Escape');
    expect(go.onClose).toHaveBeenCalled();
  });

  it('asks again only for lists older than a minute, and takes a failed one as empty', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      const asked = filesCore(new Set(['/blog']));
      const lists = new FileLists();
      open(lists);
      await settle();
      expect(asked).toEqual(['/shop', '/blog']);
      unmount(shown!);
      shown = null;

      vi.setSystemTime(Date.now() + 30_000);
      const go = open(lists, 'post');
      await settle();
      // The blog's failed list is asked for again; the shop's is still fresh.
      expect(asked).toEqual(['/shop', '/blog', '/blog']);
      expect(go.field.value).toBe('post');
      expect(document.body.textContent).toContain('No file matches.');
      unmount(shown!);
      shown = null;

      vi.setSystemTime(Date.now() + 60_000);
      open(lists);
      await settle();
      expect(asked).toEqual(['/shop', '/blog', '/blog', '/shop', '/blog']);
    } finally {
      vi.useRealTimers();
    }
  });
});
