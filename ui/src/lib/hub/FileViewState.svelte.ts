// One open file view's state: the file record and its pictures' data, the edits not saved yet,
// saving with the check against changes made on disk meanwhile, the prompt that holds a leave
// action behind unsaved edits, re-reading on the workspace's file events, the comment being
// written, the jump requests, and the view's choices (changes shown, layout, preview, picture).

import { invokeCommand, type CallArgs, type CommandName, type ReplyOf } from '../bridge';
import { errorText } from '../foundation/errors';
import type { FileEditor, JumpRequest } from './codeEditor';
import {
  commentAddedNote,
  editableText,
  fileKind,
  kChangedOnDisk,
  previewKind,
  readDiffLayout,
  readPreviewMode,
  showChangesAtFirst,
  showsData,
  storeDiffLayout,
  storePreviewMode,
  type DiffLayout,
  type FileData,
  type FileRecord,
  type PreviewMode,
} from './fileView';

export type Invoke = <K extends CommandName>(name: K, ...args: CallArgs<K>) => Promise<ReplyOf<K>>;

/** What the hub gives the view. */
export interface FileInputs {
  folder: string;
  wsId: string;
  path: string;
  busy: boolean;
  since: string | null;
  until: string | null;
  onComment?: (path: string, first: number, last: number, text: string) => void;
  onEdit?: () => void;
}

/** A jump request with its unique key. */
export type GotoRequest = JumpRequest & { k: string | number };

export interface OpenComment {
  first: number;
  last: number;
  text: string;
}

export class FileViewState {
  record = $state.raw<FileRecord | null>(null);
  error = $state<string | null>(null);
  dirty = $state(false);
  saving = $state(false);
  conflict = $state(false);
  /** The action held behind the unsaved-changes prompt. */
  pendingLeave = $state.raw<(() => void) | null>(null);
  showChanges = $state(false);
  layout = $state<DiffLayout>(readDiffLayout());
  previewMode = $state<PreviewMode>('source');
  pictureSide = $state<'before' | 'after'>('after');
  fit = $state(true);
  after = $state.raw<FileData | null>(null);
  before = $state.raw<FileData | null>(null);
  /** The address the core serves the PDF file at. */
  pdfUrl = $state<string | null>(null);
  comment = $state.raw<OpenComment | null>(null);
  commentNote = $state<string | null>(null);
  /** Bumped whenever the editor is to be built anew from the record's text. */
  build = $state(0);

  readonly #inputs: () => FileInputs;
  readonly #invoke: Invoke;
  #editor: FileEditor | null = null;
  /** The text the next editor starts with, when it is not the record's (a layout switch keeps edits). */
  #carried: string | null = null;
  #loads = 0;
  #closed = false;
  #applied = new Set<string>();
  #jump: GotoRequest | null = null;
  /** Told when the user stays rather than take the held leave action. */
  #stayed: (() => void) | null = null;

  constructor(inputs: () => FileInputs, invoke: Invoke = invokeCommand) {
    this.#inputs = inputs;
    this.#invoke = invoke;
    const kind = previewKind(inputs().path);
    if (kind) this.previewMode = readPreviewMode(kind);
  }

  get text(): string | null {
    return editableText(this.record);
  }

  get readOnly(): boolean {
    const inputs = this.#inputs();
    return inputs.busy || inputs.until !== null;
  }

  /** A base to compare against exists along with the text. */
  get comparable(): boolean {
    return this.record?.base != null && this.text !== null;
  }

  get previewing(): boolean {
    return previewKind(this.#inputs().path) !== null && this.previewMode === 'preview' && this.text !== null;
  }

  /** The text the editor has now, else the record's. */
  get currentText(): string | null {
    return this.#editor?.text() ?? this.#carried ?? this.text;
  }

  async load(): Promise<void> {
    const { folder, wsId, path, since, until } = this.#inputs();
    const load = ++this.#loads;
    this.error = null;
    this.conflict = false;
    this.dirty = false;
    this.#carried = null;
    let record: FileRecord;
    try {
      record = await this.#invoke('workspace_file', { folder, id: wsId, path, since, until });
    } catch (error) {
      if (load !== this.#loads || this.#closed) return;
      this.record = null;
      this.error = errorText(error);
      return;
    }
    if (load !== this.#loads || this.#closed) return;
    this.record = record;
    this.showChanges = showChangesAtFirst(record);
    this.build++;
    if (showsData(path)) await this.#loadData(load);
  }

  async #loadData(load: number): Promise<void> {
    const { folder, wsId, path, since, until } = this.#inputs();
    const args = { folder, id: wsId, path, since, until };
    const picture = fileKind(path) === 'image';
    try {
      const [after, before] = await Promise.all([
        this.#invoke('workspace_file_data', { ...args, side: 'after' }),
        picture ? this.#invoke('workspace_file_data', { ...args, side: 'before' }) : Promise.resolve(null),
      ]);
      if (load !== this.#loads || this.#closed) return;
      this.before = before;
      // The core serves a PDF file at an address of the page's own origin: the web view's viewer
      // shows it in a frame there, never in one made from the page's memory.
      if (!picture) this.pdfUrl = after.url ?? null;
      this.after = after;
    } catch (error) {
      if (load === this.#loads && !this.#closed) this.error = errorText(error);
    }
  }

  /** Reads the file again after a file event; nothing while edits, a save or an earlier turn show. */
  async reread(): Promise<void> {
    const { folder, wsId, path, since, until } = this.#inputs();
    if (this.dirty || this.saving || this.#closed || until !== null) return;
    const load = this.#loads;
    let record: FileRecord;
    try {
      record = await this.#invoke('workspace_file', { folder, id: wsId, path, since });
    } catch {
      return; // a re-read is best effort: the next event tries again
    }
    if (load !== this.#loads || this.#closed || this.dirty || this.saving) return;
    if (record.hash === this.record?.hash) return;
    // A picture or PDF file shows its data again (an agent drew it anew); a text file that became
    // binary or too large keeps the text shown.
    if (showsData(path)) {
      this.record = record;
      await this.#loadData(load);
      return;
    }
    if (editableText(record) === null) return;
    this.record = record;
    this.#carried = null;
    this.build++;
  }

  // ---- The editor ------------------------------------------------------------------------------

  /** The text a new editor starts with. */
  editorText(): string | null {
    return this.#carried ?? this.text;
  }

  attach(editor: FileEditor): void {
    this.#editor = editor;
    if (this.#jump) this.#apply(this.#jump);
  }

  detach(editor: FileEditor): void {
    if (this.#editor !== editor) return;
    // The edits stay for the next editor (a switch of layout or preview).
    if (this.dirty) this.#carried = editor.text();
    this.#editor = null;
  }

  /** The editor is read-only while the agent works or an earlier turn shows. */
  syncReadOnly(readOnly: boolean): void {
    this.#editor?.setReadOnly(readOnly);
  }

  edited(): void {
    if (this.dirty) return;
    this.dirty = true;
    this.#inputs().onEdit?.();
  }

  setShowChanges(on: boolean): void {
    this.#carry();
    this.showChanges = on;
  }

  setLayout(layout: DiffLayout): void {
    this.#carry();
    this.layout = layout;
    storeDiffLayout(layout);
  }

  setPreviewMode(mode: PreviewMode): void {
    const kind = previewKind(this.#inputs().path);
    if (!kind) return;
    this.#carry();
    this.previewMode = mode;
    storePreviewMode(kind, mode);
  }

  #carry(): void {
    if (this.#editor && this.dirty) this.#carried = this.#editor.text();
  }

  // ---- Saving and leaving ----------------------------------------------------------------------

  /**
   * Saves the editor's text. Never from an earlier turn's view: its text is that turn's, and Ctrl+S
   * there would put it over the file as it is now.
   */
  async save(overwrite = false): Promise<void> {
    const { folder, wsId, path, busy, until } = this.#inputs();
    const text = this.#editor?.text();
    if (text === undefined || this.saving || busy || until !== null || !this.record) return;
    this.saving = true;
    this.error = null;
    try {
      const hash = await this.#invoke('workspace_file_save', {
        folder,
        id: wsId,
        path,
        text,
        expectHash: overwrite ? null : (this.record.hash ?? null),
      });
      this.record = { ...this.record, current: text, hash, eol_change: null };
      this.dirty = false;
      this.conflict = false;
      const leave = this.pendingLeave;
      this.pendingLeave = null;
      this.#stayed = null;
      leave?.();
    } catch (error) {
      const message = errorText(error);
      if (message.includes(kChangedOnDisk)) this.conflict = true;
      else this.error = message;
    } finally {
      this.saving = false;
    }
  }

  /** "Reload theirs": the edits go and the file on disk shows. */
  reloadTheirs(): Promise<void> {
    this.dirty = false;
    return this.load();
  }

  /** "Keep mine": the edits overwrite the file on disk. */
  keepMine(): Promise<void> {
    return this.save(true);
  }

  /**
   * Runs `action` at once when nothing is unsaved; otherwise holds it behind the prompt, and calls
   * `stayed` when the user stays (or another leave takes its place).
   */
  leave(action: () => void, stayed?: () => void): void {
    if (!this.dirty) {
      action();
      return;
    }
    const earlier = this.#stayed;
    this.pendingLeave = action;
    this.#stayed = stayed ?? null;
    earlier?.();
  }

  discard(): void {
    const action = this.pendingLeave;
    this.pendingLeave = null;
    this.#stayed = null;
    this.dirty = false;
    this.#carried = null;
    action?.();
  }

  stay(): void {
    const stayed = this.#stayed;
    this.pendingLeave = null;
    this.#stayed = null;
    stayed?.();
  }

  // ---- Comments --------------------------------------------------------------------------------

  startComment(): void {
    if (!this.#editor || this.comment) return;
    const { first, last } = this.#editor.selectedLines();
    this.comment = { first, last, text: '' };
  }

  setCommentText(text: string): void {
    if (this.comment) this.comment = { ...this.comment, text };
  }

  addComment(): void {
    const comment = this.comment;
    const text = comment?.text.trim();
    if (!comment || !text) return;
    this.#inputs().onComment?.(this.#inputs().path, comment.first, comment.last, text);
    this.comment = null;
    this.commentNote = commentAddedNote(comment.first, comment.last);
    this.#editor?.focus();
  }

  cancelComment(): void {
    this.comment = null;
    this.#editor?.focus();
  }

  // ---- Jumps -----------------------------------------------------------------------------------

  /** Applies a jump request once per key and turn range, as soon as the editor exists. */
  requestJump(request: GotoRequest | null): void {
    if (!request || (request.line === undefined && !request.first)) return;
    const { since, until } = this.#inputs();
    if (this.#applied.has(`${request.k}\0${since}\0${until}`)) return;
    if (this.previewing) this.previewMode = 'source';
    this.#jump = request;
    if (this.#editor) this.#apply(request);
  }

  #apply(request: GotoRequest): void {
    const { since, until } = this.#inputs();
    this.#applied.add(`${request.k}\0${since}\0${until}`);
    this.#jump = null;
    this.#editor?.jump(request);
  }

  close(): void {
    this.#closed = true;
    this.pdfUrl = null;
  }
}
