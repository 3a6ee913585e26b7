// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { createFileEditor, type FileEditor } from './codeEditor';

const lines = (n: number, change: Record<number, string> = {}) =>
  Array.from({ length: n }, (_, i) => change[i + 1] ?? `const line${i + 1} = ${i + 1};`).join('\n') + '\n';

let made: FileEditor[] = [];
afterEach(() => {
  for (const editor of made) editor.destroy();
  made = [];
  document.body.innerHTML = '';
});

function editor(text: string, base: string | null, split = false, events = { edits: 0, saves: 0 }) {
  const parent = document.createElement('div');
  document.body.append(parent);
  const made1 = createFileEditor(parent, {
    path: 'src/a.ts',
    text,
    base,
    split,
    readOnly: false,
    onEdit: () => events.edits++,
    onSave: () => events.saves++,
  });
  made.push(made1);
  return { editor: made1, parent, events };
}

const collapsed = (parent: HTMLElement) => parent.querySelectorAll('.cm-collapsedLines').length;

describe('the file editor', () => {
  it('folds the unchanged stretches of 6 lines or more, keeping 3 lines around a change', () => {
    // Changed line 10 of 30: lines 1–6 and 14–30 fold; a change at line 5 leaves lines 1–4 whole.
    expect(collapsed(editor(lines(30, { 10: 'changed' }), lines(30)).parent)).toBe(2);
    expect(collapsed(editor(lines(30, { 5: 'changed' }), lines(30)).parent)).toBe(1);
    expect(collapsed(editor(lines(30), null).parent)).toBe(0);
  });

  it('marks a block rewritten for the most part whole, and a small change word by word', () => {
    const base = lines(3);
    const whole = editor(lines(3, { 2: 'let other = "entirely different";' }), base).parent;
    expect(whole.querySelectorAll('.cm-changedWhole').length).toBe(1);
    const small = editor(lines(3, { 2: 'const line2 = 22;' }), base).parent;
    expect(small.querySelectorAll('.cm-changedWhole').length).toBe(0);
    expect(small.querySelectorAll('.cm-changedText').length).toBeGreaterThan(0);
  });

  it('jumps to a folded line range: the fold opens and the cursor goes to the range', () => {
    for (const split of [false, true]) {
      const { editor: view, parent } = editor(lines(30, { 20: 'changed' }), lines(30), split);
      view.jump({ line: 5, end: 7 });
      expect(view.selectedLines()).toEqual({ first: 5, last: 5 });
      // The stretch before the change opened on each side; the one after it stays folded.
      expect(collapsed(parent)).toBe(split ? 2 : 1);
      expect(parent.querySelectorAll('.cm-flash').length).toBe(3);
    }
  });

  // One jump an editor: the simulated page reports the selection a focused editor sets at once,
  // which a browser does after the update.
  it.each([
    [{ first: true }, 20],
    [{ line: 99 }, 31],
    [{ line: 0, end: 2 }, 1],
  ])('jumps to %o: line %i', (request, line) => {
    const { editor: view } = editor(lines(30, { 20: 'changed' }), lines(30));
    view.jump(request);
    expect(view.selectedLines().first).toBe(line);
  });

  it('finds no first change without a base', () => {
    const { editor: view } = editor(lines(30), null);
    view.jump({ first: true });
    expect(view.selectedLines().first).toBe(1);
  });
});
