// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import type { FileEditor, JumpRequest } from './codeEditor';
import { FileViewState, type FileInputs, type Invoke } from './FileViewState.svelte';
import type { FileRecord } from './fileView';

/** A core of one file: what `workspace_file` answers, what saves answer, and the calls made. */
function fakeCore(record: FileRecord) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const core = {
    record,
    calls,
    saveErrors: [] as string[],
    readError: null as string | null,
    data: { url: 'document/1', hash: 'd1', bytes: 10 } as { url: string; hash: string; bytes: number },
    invoke: (async (name: string, args: Record<string, unknown>) => {
      calls.push({ name, args });
      if (name === 'workspace_file') {
        if (core.readError) throw new Error(core.readError);
        return core.record;
      }
      if (name === 'workspace_file_data') return { ...core.data, url: `${core.data.url}-${String(args.side)}` };
      if (name === 'workspace_file_save') {
        const failure = core.saveErrors.shift();
        if (failure) throw new Error(failure);
        return `hash-of-${String(args.text)}`;
      }
      throw new Error(`Command ${name} not found`);
    }) as unknown as Invoke,
  };
  return core;
}

function fakeEditor(text: string, lines = { first: 1, last: 1 }) {
  const editor = {
    text: () => text,
    setText: (next: string) => (text = next),
    readOnly: false,
    focused: 0,
    jumps: [] as JumpRequest[],
    setReadOnly(on: boolean) {
      editor.readOnly = on;
    },
    selectedLines: () => lines,
    jump: (request: JumpRequest) => void editor.jumps.push(request),
    focus: () => void editor.focused++,
    destroy() {},
  };
  return editor as FileEditor & typeof editor;
}

const kRecord: FileRecord = { path: 'src/a.ts', base: 'one\n', current: 'one\ntwo\n', hash: 'h1' };

function inputs(extra: Partial<FileInputs> = {}): FileInputs {
  return { folder: '/p', wsId: 'main', path: 'src/a.ts', busy: false, since: null, until: null, ...extra };
}

beforeEach(() => localStorage.clear());

async function opened(extra: Partial<FileInputs> = {}, record = kRecord) {
  const core = fakeCore(record);
  const shown = inputs(extra);
  const view = new FileViewState(() => shown, core.invoke);
  await view.load();
  const editor = fakeEditor(record.current ?? '');
  view.attach(editor);
  return { core, view, editor, shown };
}

describe('saving', () => {
  it('saves against the hash read, then takes the new text and hash and drops the marks', async () => {
    const { core, view, editor } = await opened();
    editor.setText('one\ntwo\nthree\n');
    view.edited();
    await view.save();
    expect(core.calls.at(-1)).toEqual({
      name: 'workspace_file_save',
      args: { folder: '/p', id: 'main', path: 'src/a.ts', text: 'one\ntwo\nthree\n', expectHash: 'h1' },
    });
    expect(view.record).toMatchObject({ current: 'one\ntwo\nthree\n', hash: 'hash-of-one\ntwo\nthree\n' });
    expect(view.dirty).toBe(false);
  });

  it('asks about a file changed on disk: "Keep mine" overwrites, "Reload theirs" reads it again', async () => {
    const { core, view, editor } = await opened();
    editor.setText('mine\n');
    view.edited();
    core.saveErrors.push('src/a.ts: changed-on-disk');
    await view.save();
    expect(view.conflict).toBe(true);
    expect(view.dirty).toBe(true);
    expect(view.error).toBeNull();

    await view.keepMine();
    expect(core.calls.at(-1)?.args.expectHash).toBeNull();
    expect(view.conflict).toBe(false);

    view.edited();
    core.saveErrors.push('changed-on-disk');
    await view.save();
    core.record = { ...kRecord, current: 'theirs\n', hash: 'h2' };
    await view.reloadTheirs();
    expect(view.conflict).toBe(false);
    expect(view.dirty).toBe(false);
    expect(view.record?.current).toBe('theirs\n');
  });

  it('shows any other failure as it is, and saves nothing from a read-only view', async () => {
    const { core, view } = await opened();
    view.edited();
    core.saveErrors.push('save src/a.ts: Permission denied');
    await view.save();
    expect(view.error).toBe('save src/a.ts: Permission denied');
    expect(view.dirty).toBe(true);

    // Nor while the agent works, nor from an earlier turn's view, whose text is that turn's.
    for (const extra of [{ busy: true }, { since: 'abc1234', until: 'def5678' }]) {
      const readOnly = await opened(extra, { ...kRecord, hash: null });
      await readOnly.view.save();
      expect(readOnly.core.calls.map((c) => c.name)).toEqual(['workspace_file']);
      expect(readOnly.view.readOnly).toBe(true);
    }
  });
});

describe('leaving with unsaved edits', () => {
  it('runs the action at once when nothing is unsaved', async () => {
    const { view } = await opened();
    let left = 0;
    view.leave(() => left++);
    expect(left).toBe(1);
    expect(view.pendingLeave).toBeNull();
  });

  it('holds the action behind the prompt: Stay drops it, Discard runs it, Save runs it once saved', async () => {
    const { core, view } = await opened();
    let left = 0;
    view.edited();
    view.leave(() => left++);
    expect(left).toBe(0);
    view.stay();
    expect(view.pendingLeave).toBeNull();
    expect(view.dirty).toBe(true);

    view.leave(() => left++);
    view.discard();
    expect(left).toBe(1);
    expect(view.dirty).toBe(false);

    // A leave that takes the place of a held one tells the first it stayed.
    let stayed = 0;
    view.edited();
    view.leave(
      () => left++,
      () => stayed++,
    );
    view.leave(
      () => left++,
      () => stayed++,
    );
    expect(stayed).toBe(1);
    view.stay();
    expect(stayed).toBe(2);
    view.leave(() => left++);
    core.saveErrors.push('changed-on-disk');
    await view.save();
    expect(left).toBe(1);
    await view.keepMine();
    expect(left).toBe(2);
  });
});

describe('re-reading on file events', () => {
  it('takes a changed file and rebuilds the editor, without the turn range end', async () => {
    const { core, view } = await opened({ since: 'abc1234' });
    const build = view.build;
    core.record = { ...kRecord, current: 'new\n', hash: 'h2' };
    await view.reread();
    expect(core.calls.at(-1)).toEqual({
      name: 'workspace_file',
      args: { folder: '/p', id: 'main', path: 'src/a.ts', since: 'abc1234' },
    });
    expect(view.record?.current).toBe('new\n');
    expect(view.build).toBe(build + 1);
  });

  it.each([
    ['edits not saved', {}, true, { ...kRecord, hash: 'h2' }],
    ["an earlier turn's view", { since: 'abc1234', until: 'def5678' }, false, { ...kRecord, hash: 'h2' }],
    ['a file that became binary', {}, false, { path: 'src/a.ts', binary: true, hash: 'h2' }],
    ['the same hash', {}, false, { ...kRecord, current: 'other' }],
  ])('leaves the file alone for %s', async (_, extra, dirty, next) => {
    const { core, view } = await opened(extra);
    if (dirty) view.edited();
    core.record = next;
    await view.reread();
    expect(view.record).toEqual(kRecord);
  });

  it.each([
    ['a picture', 'dot.png', ['after', 'before']],
    ['a PDF file', 'doc.pdf', ['after']],
  ])('shows the new data of %s drawn anew', async (_, path, sides) => {
    const record: FileRecord = { path, binary: true, hash: 'h1' };
    const { core, view } = await opened({ path }, record);
    expect(view.after?.url).toBe('document/1-after');
    core.record = { ...record, hash: 'h2' };
    core.data = { url: 'document/2', hash: 'd2', bytes: 20 };
    const calls = core.calls.length;
    await view.reread();
    expect(view.record?.hash).toBe('h2');
    expect(core.calls.slice(calls + 1).map((call) => call.args.side)).toEqual(sides);
    expect(view.after).toMatchObject({ url: 'document/2-after', bytes: 20 });
    expect(view.pdfUrl).toBe(path.endsWith('.pdf') ? 'document/2-after' : null);
  });

  it('ignores a failed re-read', async () => {
    const { core, view } = await opened();
    core.readError = 'src/a.ts: No such file or directory';
    await view.reread();
    expect(view.error).toBeNull();
    expect(view.record).toEqual(kRecord);
  });
});

describe('loading', () => {
  it('shows a failure and no record', async () => {
    const core = fakeCore(kRecord);
    core.readError = 'path escapes the workspace';
    const view = new FileViewState(() => inputs(), core.invoke);
    await view.load();
    expect(view.error).toBe('path escapes the workspace');
    expect(view.record).toBeNull();
  });

  it('turns "Show changes" on only for a real difference', async () => {
    expect((await opened()).view.showChanges).toBe(true);
    const eol = await opened({}, { ...kRecord, base: 'a\r\n', current: 'a\n', eol_change: 'CRLF → LF' });
    expect(eol.view.showChanges).toBe(false);
  });
});

describe('comments', () => {
  it('takes the selected lines, adds the trimmed text, notes it and gives the editor the focus', async () => {
    const seen: unknown[] = [];
    const core = fakeCore(kRecord);
    const view = new FileViewState(() => inputs({ onComment: (...args) => seen.push(args) }), core.invoke);
    await view.load();
    const editor = fakeEditor(kRecord.current!, { first: 4, last: 9 });
    view.attach(editor);
    view.startComment();
    expect(view.comment).toEqual({ first: 4, last: 9, text: '' });
    view.setCommentText('   ');
    view.addComment();
    expect(seen).toEqual([]);
    view.setCommentText('  split this  ');
    view.addComment();
    expect(seen).toEqual([['src/a.ts', 4, 9, 'split this']]);
    expect(view.comment).toBeNull();
    expect(view.commentNote).toBe('Added to your message — lines 4–9. Add more, then send them together.');
    expect(editor.focused).toBe(1);
  });
});

describe('jumps', () => {
  it('applies a request once the editor exists, once per key and turn range', async () => {
    const core = fakeCore(kRecord);
    let shown = inputs();
    const view = new FileViewState(() => shown, core.invoke);
    await view.load();
    view.requestJump({ k: 1, line: 2 });
    const editor = fakeEditor(kRecord.current!);
    view.attach(editor);
    view.requestJump({ k: 1, line: 2 });
    expect(editor.jumps).toEqual([{ k: 1, line: 2 }]);
    shown = inputs({ since: 'abc1234' });
    view.requestJump({ k: 1, line: 2 });
    expect(editor.jumps).toHaveLength(2);
  });

  it('switches a Markdown preview back to the source', async () => {
    const core = fakeCore({ ...kRecord, path: 'README.md' });
    const view = new FileViewState(() => inputs({ path: 'README.md' }), core.invoke);
    await view.load();
    view.setPreviewMode('preview');
    expect(view.previewing).toBe(true);
    expect(localStorage.getItem('lumo.previewMode.md')).toBe('preview');
    view.requestJump({ k: 1, first: true });
    expect(view.previewing).toBe(false);
  });
});
