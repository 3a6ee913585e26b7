// The file view's editor: CodeMirror showing a workspace file with line numbers, read-only, and a
// range of lines marked. Loaded as its own chunk when a file is first opened.

import { EditorState, type Text } from '@codemirror/state';
import { Decoration, EditorView, highlightActiveLine, lineNumbers, type DecorationSet } from '@codemirror/view';

const marked = Decoration.line({ class: 'cm-marked-line' });

function markLines(doc: Text, from: number, to: number): DecorationSet {
  const ranges = [];
  for (let n = Math.max(1, from); n <= Math.min(doc.lines, to); n++) ranges.push(marked.range(doc.line(n).from));
  return Decoration.set(ranges);
}

/** Shows `text` in `parent`, scrolled to `line` with the lines up to `end` marked. */
export function showFile(parent: HTMLElement, text: string, line?: number, end?: number): EditorView {
  const doc = EditorState.create({ doc: text }).doc;
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc,
      extensions: [
        lineNumbers(),
        highlightActiveLine(),
        EditorState.readOnly.of(true),
        EditorView.editable.of(false),
        EditorView.decorations.of(line ? markLines(doc, line, end ?? line) : Decoration.none),
        EditorView.theme({
          '&': { height: '100%', color: 'var(--fg)', backgroundColor: 'var(--bg)' },
          '.cm-scroller': { fontFamily: 'var(--mono)' },
          '.cm-gutters': { backgroundColor: 'var(--bg)', color: 'var(--fg-3)', border: 'none' },
          '.cm-marked-line': { backgroundColor: 'rgb(88 166 255 / 14%)' },
          '.cm-activeLine': { backgroundColor: 'var(--panel)' },
        }),
      ],
    }),
  });
  if (line && line <= doc.lines)
    view.dispatch({ effects: EditorView.scrollIntoView(doc.line(line).from, { y: 'center' }) });
  return view;
}
