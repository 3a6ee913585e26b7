import { afterEach, describe, expect, it, vi } from 'vitest';
import { invokeCommand, useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { FilesPanelState } from './FilesPanelState.svelte';
import { kPlainNameError, type PanelChange, type TreeEntry } from './filesPanel';

afterEach(() => {
  useBridge(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/**
 * A core holding a workspace's paths (folders end in "/"): it lists, makes, renames and trashes
 * them, and records every call.
 */
function workspaceCore(paths: string[], fail: Record<string, string> = {}) {
  const tree = new Set(paths);
  const calls: [string, Record<string, unknown>][] = [];
  const { client } = fakeCore((cmd, args) => {
    calls.push([cmd, args]);
    if (fail[cmd]) throw new Error(fail[cmd]);
    const under = (p: string, top: string) => p === top || p.startsWith(`${top}/`);
    switch (cmd) {
      case 'workspace_tree': {
        const prefix = args.dir ? `${args.dir}/` : '';
        const entries: TreeEntry[] = [];
        for (const p of tree) {
          const rest = p.startsWith(prefix) ? p.slice(prefix.length) : null;
          if (!rest || rest.replace(/\/$/, '').includes('/')) continue;
          const isDir = rest.endsWith('/');
          const name = rest.replace(/\/$/, '');
          entries.push({ name, path: prefix + name, dir: isDir, ignored: false });
        }
        return entries;
      }
      case 'workspace_files':
        return [...tree].filter((p) => !p.endsWith('/'));
      case 'workspace_file_new': {
        const path = String(args.path);
        const parts = path.split('/');
        for (let i = 1; i < parts.length; i++) tree.add(`${parts.slice(0, i).join('/')}/`);
        tree.add(args.dir ? `${path}/` : path);
        return null;
      }
      case 'workspace_file_rename': {
        const from = String(args.from);
        for (const p of [...tree])
          if (under(p.replace(/\/$/, ''), from)) {
            tree.delete(p);
            tree.add(String(args.to) + p.slice(from.length));
          }
        return null;
      }
      case 'workspace_file_trash':
        for (const p of [...tree]) if (under(p.replace(/\/$/, ''), String(args.path))) tree.delete(p);
        return null;
      default:
        return null;
    }
  });
  useBridge(client);
  return calls;
}

function panelOf(changes: PanelChange[] = []) {
  return new FilesPanelState({ folder: '/p', wsId: 'ws1', onChanged: (c) => changes.push(c) });
}

const names = (list: TreeEntry[] | undefined) => (list ?? []).map((e) => e.path);

describe("the Files tab's tree", () => {
  it('loads a folder the first time it opens, and a refresh reloads the root and the open folders', async () => {
    const calls = workspaceCore(['a/', 'a/b.txt', 'c/', 'c/d.txt', 'top.txt']);
    const panel = panelOf();
    await panel.load('');
    expect(names(panel.entries[''])).toEqual(['a', 'c', 'top.txt']);
    await panel.toggle('a');
    await panel.toggle('a');
    await panel.toggle('a');
    expect([...panel.expanded]).toEqual(['a']);
    expect(calls.filter(([cmd]) => cmd === 'workspace_tree').map(([, a]) => a.dir)).toEqual(['', 'a']);
    calls.length = 0;
    await panel.refresh();
    expect(calls.map(([cmd, a]) => `${cmd} ${a.dir}`)).toEqual(['workspace_tree ', 'workspace_tree a']);
  });

  it('forgets an open folder that was renamed, trashed or moved away meanwhile, asking nothing of it', async () => {
    const calls = workspaceCore(['a/', 'a/b/', 'a/b/x.txt', 'c/', 'c/y.txt', 'd/', 'd/z.txt']);
    const panel = panelOf();
    await panel.load('');
    for (const dir of ['a', 'a/b', 'c', 'd']) await panel.toggle(dir);
    panel.startRename(panel.entries['']!.find((e) => e.path === 'a')!);
    await panel.commitName('e');
    await panel.trash(
      panel.entries['']!.find((e) => e.path === 'c')!,
      async () => true,
    );
    expect([...panel.expanded]).toEqual(['d']);
    // Another program moves d away.
    calls.length = 0;
    await invokeCommand('workspace_file_rename', { folder: '/p', id: 'ws1', from: 'd', to: 'f' });
    calls.length = 0;
    await panel.refresh();
    expect(calls.map(([cmd, a]) => `${cmd} ${a.dir}`)).toEqual(['workspace_tree ']);
    expect(panel.treeError).toBe('');
    expect([...panel.expanded]).toEqual([]);
    expect(Object.keys(panel.entries)).toEqual(['']);
  });

  it('shows a load failure as the tree error until a load succeeds', async () => {
    const fail: Record<string, string> = { workspace_tree: 'the workspace folder is gone' };
    workspaceCore(['a.txt'], fail);
    const panel = panelOf();
    await panel.load('');
    expect(panel.treeError).toBe('the workspace folder is gone');
    expect(panel.rootLoaded).toBe(false);
    delete fail.workspace_tree;
    await panel.refresh();
    expect(panel.treeError).toBe('');
    expect(names(panel.entries[''])).toEqual(['a.txt']);
  });

  it('reveals a folder: the folders above it expand and load from the top, and its row flashes', async () => {
    vi.useFakeTimers();
    workspaceCore(['a/', 'a/b/', 'a/b/c/', 'a/b/c/x.txt']);
    const panel = panelOf();
    await panel.reveal('a/b/c');
    expect([...panel.expanded]).toEqual(['a', 'a/b']);
    expect(names(panel.entries['a/b'])).toEqual(['a/b/c']);
    expect(panel.flash).toBe('a/b/c');
    vi.advanceTimersByTime(1600);
    expect(panel.flash).toBeNull();
  });

  it('loads the file list for the filter once, and forgets it after a change', async () => {
    const calls = workspaceCore(['a.txt']);
    const panel = panelOf();
    await Promise.all([panel.loadFiles(), panel.loadFiles()]);
    await panel.loadFiles();
    expect(panel.files).toEqual(['a.txt']);
    expect(calls.filter(([cmd]) => cmd === 'workspace_files')).toHaveLength(1);
    await panel.startNew('file', '');
    await panel.commitName('b.txt');
    expect(panel.files).toBeNull();
    await panel.loadFiles();
    expect(panel.files).toEqual(['a.txt', 'b.txt']);
  });

  it('takes a failed file list as none', async () => {
    workspaceCore([], { workspace_files: 'no such workspace' });
    const panel = panelOf();
    await panel.loadFiles();
    expect(panel.files).toEqual([]);
    expect(panel.searching).toBe(false);
  });
});

describe('naming an entry', () => {
  it('renames b.txt in a to a/c.txt, reloads a and tells of it; an unchanged name sends nothing', async () => {
    const calls = workspaceCore(['a/', 'a/b.txt']);
    const changes: PanelChange[] = [];
    const panel = panelOf(changes);
    await panel.load('');
    await panel.toggle('a');
    const entry = panel.entries.a![0]!;
    panel.startRename(entry);
    await panel.commitName(' b.txt ');
    expect(calls.some(([cmd]) => cmd === 'workspace_file_rename')).toBe(false);
    expect(panel.naming).toBeNull();

    panel.startRename(entry);
    await panel.commitName('c.txt');
    expect(calls.find(([cmd]) => cmd === 'workspace_file_rename')?.[1]).toEqual({
      folder: '/p',
      id: 'ws1',
      from: 'a/b.txt',
      to: 'a/c.txt',
    });
    expect(names(panel.entries.a)).toEqual(['a/c.txt']);
    expect(changes).toEqual([{ kind: 'rename', path: 'a/b.txt', to: 'a/c.txt', dir: false }]);
    expect(panel.naming).toBeNull();
  });

  it('refuses a rename to x/c.txt and keeps the row, while a new file x/c.txt makes the folder x', async () => {
    const calls = workspaceCore(['a/', 'a/b.txt']);
    const changes: PanelChange[] = [];
    const panel = panelOf(changes);
    await panel.load('');
    await panel.toggle('a');
    panel.startRename(panel.entries.a![0]!);
    await panel.commitName('x/c.txt');
    expect(panel.error).toBe(kPlainNameError);
    expect(panel.naming?.mode).toBe('rename');
    panel.cancelNaming();
    expect(panel.error).toBe('');

    await panel.startNew('file', 'a');
    await panel.commitName('x/c.txt');
    expect(calls.find(([cmd]) => cmd === 'workspace_file_new')?.[1]).toEqual({
      folder: '/p',
      id: 'ws1',
      path: 'a/x/c.txt',
      dir: false,
    });
    // The target folder and the new file's own folder are read again.
    expect(names(panel.entries.a)).toEqual(['a/b.txt', 'a/x']);
    expect(names(panel.entries['a/x'])).toEqual(['a/x/c.txt']);
    expect(changes).toEqual([{ kind: 'new', path: 'a/x/c.txt', dir: false }]);
  });

  it('opens a new folder row in a closed folder after loading it; a blank name cancels', async () => {
    const calls = workspaceCore(['a/', 'a/b.txt']);
    const panel = panelOf();
    await panel.load('');
    await panel.startNew('folder', 'a');
    expect(panel.expanded.has('a')).toBe(true);
    expect(names(panel.entries.a)).toEqual(['a/b.txt']);
    expect(panel.naming).toEqual({ mode: 'folder', dir: 'a' });
    await panel.commitName('   ');
    expect(panel.naming).toBeNull();
    expect(calls.some(([cmd]) => cmd === 'workspace_file_new')).toBe(false);
  });

  it("shows the core's refusal in the error line and keeps the row", async () => {
    workspaceCore([], { workspace_file_new: "The agent is working in this workspace — try again when it's done." });
    const changes: PanelChange[] = [];
    const panel = panelOf(changes);
    await panel.startNew('file', '');
    await panel.commitName('n.txt');
    expect(panel.error).toBe("The agent is working in this workspace — try again when it's done.");
    expect(panel.naming).not.toBeNull();
    expect(changes).toEqual([]);
  });
});

describe('moving to the bin, showing and copying', () => {
  it('trashes only once the question is answered yes, then reloads the parent and tells of it', async () => {
    const calls = workspaceCore(['a/', 'a/b.txt', 'a/c/', 'a/c/d.txt']);
    const changes: PanelChange[] = [];
    const panel = panelOf(changes);
    await panel.load('');
    await panel.toggle('a');
    const folder = panel.entries.a!.find((e) => e.dir)!;
    await panel.trash(folder, async () => false);
    expect(calls.some(([cmd]) => cmd === 'workspace_file_trash')).toBe(false);
    await panel.trash(folder, async () => true);
    expect(names(panel.entries.a)).toEqual(['a/b.txt']);
    expect(changes).toEqual([{ kind: 'delete', path: 'a/c', dir: true }]);
  });

  it("shows a failed trash or show's text in the error line", async () => {
    workspaceCore(['a.txt'], { workspace_file_trash: "a.txt doesn't exist", workspace_reveal: 'no file manager' });
    const panel = panelOf();
    await panel.trash({ name: 'a.txt', path: 'a.txt', dir: false }, async () => true);
    expect(panel.error).toBe("a.txt doesn't exist");
    await panel.showInFiles('');
    expect(panel.error).toBe('no file manager');
  });

  it('says what it copied for a moment, or why it could not', async () => {
    vi.useFakeTimers();
    workspaceCore([]);
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    const panel = panelOf();
    await panel.copy('/p/a.txt', 'Path copied');
    expect(writeText).toHaveBeenCalledWith('/p/a.txt');
    expect(panel.status).toBe('Path copied');
    vi.advanceTimersByTime(1400);
    expect(panel.status).toBe('');
    writeText.mockRejectedValueOnce(new Error('not allowed'));
    await panel.copy('a.txt', 'Relative path copied');
    expect(panel.status).toBe("Couldn't copy: not allowed");
    vi.unstubAllGlobals();
  });
});
