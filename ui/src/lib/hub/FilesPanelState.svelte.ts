// The Files tab's state for one workspace: its folders loaded as they open, the expanded ones, the
// full file list the filter searches (loaded once, forgotten by any change), the row being named,
// the open menu, and the error and status lines; and the operations on the workspace's files.
// The panel makes a new one when its workspace changes, so nothing of another workspace lingers.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import {
  ancestorsOf,
  checkName,
  joinPath,
  parentOf,
  type Naming,
  type PanelChange,
  type TreeEntry,
} from './filesPanel';

const kStatusMs = 1400;
const kFlashMs = 1600;

export interface FilesPanelInputs {
  folder: string;
  wsId: string;
  /** Told of every entry made, renamed or deleted. */
  onChanged: (change: PanelChange) => void;
}

export class FilesPanelState {
  entries = $state.raw<Record<string, TreeEntry[]>>({});
  expanded = $state.raw<ReadonlySet<string>>(new Set());
  /** Every file of the workspace, for the filter; null until loaded. */
  files = $state.raw<string[] | null>(null);
  searching = $state(false);
  filter = $state('');
  naming = $state.raw<Naming | null>(null);
  menu = $state.raw<{ x: number; y: number; target: TreeEntry | null } | null>(null);
  error = $state('');
  status = $state('');
  treeError = $state('');
  /** The row flashing after a reveal. */
  flash = $state<string | null>(null);

  readonly #in: FilesPanelInputs;
  #disposed = false;
  #statusTimer: ReturnType<typeof setTimeout> | undefined;
  #flashTimer: ReturnType<typeof setTimeout> | undefined;
  #filesAsked: Promise<void> | null = null;

  constructor(inputs: FilesPanelInputs) {
    this.#in = inputs;
  }

  get rootLoaded(): boolean {
    return '' in this.entries;
  }

  /** Loads a folder's entries ("" for the root) in place of the ones it had. */
  async load(dir: string): Promise<void> {
    try {
      const list = await invokeCommand('workspace_tree', { folder: this.#in.folder, id: this.#in.wsId, dir });
      if (this.#disposed) return;
      this.entries = { ...this.entries, [dir]: list ?? [] };
      this.treeError = '';
    } catch (error) {
      if (!this.#disposed) this.treeError = errorText(error);
    }
  }

  /**
   * Loads the root and every expanded folder again, one after another, each after the folder that
   * holds it; the file list is forgotten. A folder that is gone from its parent meanwhile (the agent
   * moved it, say) is forgotten rather than asked for.
   */
  async refresh(): Promise<void> {
    this.#forgetFiles();
    await this.load('');
    const depth = (dir: string) => dir.split('/').length;
    for (const dir of [...this.expanded].sort((a, b) => depth(a) - depth(b))) {
      if (this.#disposed) return;
      if (!this.expanded.has(dir)) continue;
      const listed = this.entries[parentOf(dir)]?.some((e) => e.dir && e.path === dir);
      if (listed) await this.load(dir);
      else this.#forgetUnder(dir);
    }
  }

  /** A folder's loaded entries and expansions, and those of every folder in it, are dropped. */
  #forgetUnder(dir: string): void {
    const under = (path: string) => path === dir || path.startsWith(`${dir}/`);
    this.expanded = new Set([...this.expanded].filter((path) => !under(path)));
    this.entries = Object.fromEntries(Object.entries(this.entries).filter(([path]) => !under(path)));
  }

  async toggle(dir: string): Promise<void> {
    const open = new Set(this.expanded);
    if (open.delete(dir)) {
      this.expanded = open;
      return;
    }
    open.add(dir);
    this.expanded = open;
    if (!(dir in this.entries)) await this.load(dir);
  }

  async #expand(dir: string): Promise<void> {
    if (!dir) {
      if (!this.rootLoaded) await this.load('');
      return;
    }
    if (!this.expanded.has(dir)) this.expanded = new Set([...this.expanded, dir]);
    if (!(dir in this.entries)) await this.load(dir);
  }

  /** Shows a folder: the root and each folder above it loaded and expanded, then its row flashes. */
  async reveal(path: string): Promise<void> {
    await this.#expand('');
    for (const dir of ancestorsOf(path)) await this.#expand(dir);
    if (this.#disposed) return;
    this.flash = path;
    clearTimeout(this.#flashTimer);
    this.#flashTimer = setTimeout(() => (this.flash = null), kFlashMs);
  }

  /** The file list for the filter, loaded once; an empty list when it can't be had. */
  loadFiles(): Promise<void> {
    if (this.files !== null) return Promise.resolve();
    if (this.#filesAsked) return this.#filesAsked;
    this.searching = true;
    const asked = invokeCommand('workspace_files', { folder: this.#in.folder, id: this.#in.wsId })
      .then(
        (reply) => (Array.isArray(reply) ? reply : (reply?.files ?? [])),
        () => [] as string[],
      )
      .then((list) => {
        if (this.#disposed || this.#filesAsked !== asked) return;
        this.files = list;
        this.searching = false;
        this.#filesAsked = null;
      });
    this.#filesAsked = asked;
    return asked;
  }

  #forgetFiles(): void {
    this.files = null;
    this.#filesAsked = null;
    this.searching = false;
  }

  openMenu(at: { x: number; y: number }, target: TreeEntry | null): void {
    this.menu = { ...at, target };
  }

  closeMenu(): void {
    this.menu = null;
  }

  /** A naming row for a new file or folder in `dir` (expanded and loaded first). */
  async startNew(mode: 'file' | 'folder', dir: string): Promise<void> {
    await this.#expand(dir);
    this.naming = { mode, dir };
  }

  startRename(entry: TreeEntry): void {
    this.naming = { mode: 'rename', entry };
  }

  cancelNaming(): void {
    this.naming = null;
    this.error = '';
  }

  /** The typed name taken: the entry made or renamed, or the refusal shown. */
  async commitName(text: string): Promise<void> {
    const naming = this.naming;
    if (!naming) return;
    const checked = checkName(text, naming.mode === 'rename');
    if (checked === null) return this.cancelNaming();
    if ('error' in checked) {
      this.error = checked.error;
      return;
    }
    const { folder, wsId: id } = this.#in;
    try {
      if (naming.mode === 'rename') {
        const from = naming.entry.path;
        const parent = parentOf(from);
        const to = joinPath(parent, checked.name);
        if (to === from) return this.cancelNaming();
        await invokeCommand('workspace_file_rename', { folder, id, from, to });
        this.#closeNaming();
        if (naming.entry.dir) this.#forgetUnder(from);
        await this.load(parent);
        this.#in.onChanged({ kind: 'rename', path: from, to, dir: naming.entry.dir });
      } else {
        const path = joinPath(naming.dir, checked.name);
        const dir = naming.mode === 'folder';
        await invokeCommand('workspace_file_new', { folder, id, path, dir });
        this.#closeNaming();
        await this.load(naming.dir);
        if (parentOf(path) !== naming.dir) await this.load(parentOf(path));
        this.#in.onChanged({ kind: 'new', path, dir });
      }
    } catch (error) {
      this.error = errorText(error);
    } finally {
      this.#forgetFiles();
    }
  }

  #closeNaming(): void {
    this.naming = null;
    this.error = '';
  }

  /** Moves an entry to the bin once `sure` says yes. */
  async trash(entry: TreeEntry, sure: () => Promise<boolean>): Promise<void> {
    try {
      if (!(await sure())) return;
      await invokeCommand('workspace_file_trash', { folder: this.#in.folder, id: this.#in.wsId, path: entry.path });
      this.error = '';
      if (entry.dir) this.#forgetUnder(entry.path);
      await this.load(parentOf(entry.path));
      this.#forgetFiles();
      this.#in.onChanged({ kind: 'delete', path: entry.path, dir: entry.dir });
    } catch (error) {
      this.error = errorText(error);
    }
  }

  /** Shows an entry ("" for the workspace folder) in the file manager. */
  async showInFiles(path: string): Promise<void> {
    try {
      await invokeCommand('workspace_reveal', { folder: this.#in.folder, id: this.#in.wsId, path });
    } catch (error) {
      this.error = errorText(error);
    }
  }

  /** Writes `text` to the clipboard and says so (`done`) for a moment. */
  async copy(text: string, done: string): Promise<void> {
    let said: string;
    try {
      await navigator.clipboard.writeText(text);
      said = done;
    } catch (error) {
      said = `Couldn't copy: ${errorText(error)}`;
    }
    if (this.#disposed) return;
    this.status = said;
    clearTimeout(this.#statusTimer);
    this.#statusTimer = setTimeout(() => (this.status = ''), kStatusMs);
  }

  dispose(): void {
    this.#disposed = true;
    clearTimeout(this.#statusTimer);
    clearTimeout(this.#flashTimer);
  }
}
