// The file view's editor: CodeMirror with the file's language, the changes against a base text
// marked inline (unified) or beside it (split), unchanged stretches collapsed, Ctrl+S to save, and
// jumps to a line range or the first change that flash the range. Loaded as its own chunk when a
// file is first opened.

import { basicSetup } from 'codemirror';
import {
  Compartment,
  EditorSelection,
  EditorState,
  Prec,
  StateEffect,
  StateField,
  type Extension,
} from '@codemirror/state';
import { Decoration, EditorView, keymap, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import { getChunks, MergeView, uncollapseUnchanged, unifiedMergeView, type Chunk } from '@codemirror/merge';
import { StreamLanguage, syntaxHighlighting } from '@codemirror/language';
import { oneDarkHighlightStyle } from '@codemirror/theme-one-dark';
import { javascript } from '@codemirror/lang-javascript';
import { html } from '@codemirror/lang-html';
import { css } from '@codemirror/lang-css';
import { json } from '@codemirror/lang-json';
import { markdown } from '@codemirror/lang-markdown';
import { rust } from '@codemirror/lang-rust';
import { python } from '@codemirror/lang-python';
import { yaml } from '@codemirror/lang-yaml';
import { toml } from '@codemirror/legacy-modes/mode/toml';
import { shell } from '@codemirror/legacy-modes/mode/shell';
import { editorLanguage } from './fileView';

/** A jump: a line range (1-based, `end` included), or the first change of the text. */
export interface JumpRequest {
  line?: number;
  end?: number;
  first?: boolean;
}

export interface FileEditorOptions {
  path: string;
  text: string;
  /** The text to mark the changes against; none shows the text alone. */
  base: string | null;
  split: boolean;
  readOnly: boolean;
  /** Every edit of the text. */
  onEdit: () => void;
  onSave: () => void;
}

export interface FileEditor {
  text(): string;
  setReadOnly(readOnly: boolean): void;
  /** The first and last line of the selection. */
  selectedLines(): { first: number; last: number };
  jump(request: JumpRequest): void;
  focus(): void;
  destroy(): void;
}

const kFlashMs = 1600;
// Unchanged stretches keep this many lines around a change and collapse only from this size.
const kCollapse = { margin: 3, minSize: 6 };

function languageOf(path: string): Extension {
  const language = editorLanguage(path);
  switch (language.name) {
    case 'javascript':
      return javascript({ jsx: language.jsx, typescript: language.typescript });
    case 'html':
      return html();
    case 'css':
      return css();
    case 'json':
      return json();
    case 'markdown':
      return markdown();
    case 'rust':
      return rust();
    case 'python':
      return python();
    case 'yaml':
      return yaml();
    case 'toml':
      return StreamLanguage.define(toml);
    case 'shell':
      return StreamLanguage.define(shell);
    default:
      return [];
  }
}

const setFlash = StateEffect.define<{ from: number; to: number } | null>();
const flashLine = Decoration.line({ class: 'cm-flash' });

const flashField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes);
    for (const effect of tr.effects) {
      if (!effect.is(setFlash)) continue;
      if (!effect.value) {
        deco = Decoration.none;
        continue;
      }
      const doc = tr.state.doc;
      const ranges = [];
      for (let n = doc.lineAt(effect.value.from).number; n <= doc.lineAt(effect.value.to).number; n++)
        ranges.push(flashLine.range(doc.line(n).from));
      deco = Decoration.set(ranges);
    }
    return deco;
  },
  provide: (field) => EditorView.decorations.from(field),
});

/** How much of a chunk's text on one side is changed text, from 0 to 1. */
function changedShare(chunk: Chunk): number {
  let changed = 0;
  for (const change of chunk.changes) changed += change.toA - change.fromA + (change.toB - change.fromB);
  const total = chunk.toA - chunk.fromA + (chunk.toB - chunk.fromB);
  return total ? changed / total : 0;
}

const wholeLine = Decoration.line({ class: 'cm-changedWhole' });

/** Marks a changed block whole, without word-level marks, when most of its text changed. */
const wholeBlocks = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = this.build(view.state);
    }
    update(update: ViewUpdate) {
      if (getChunks(update.state)?.chunks !== getChunks(update.startState)?.chunks)
        this.decorations = this.build(update.state);
    }
    build(state: EditorState): DecorationSet {
      const found = getChunks(state);
      if (!found) return Decoration.none;
      const sideA = found.side === 'a';
      const ranges = [];
      for (const chunk of found.chunks) {
        if (changedShare(chunk) <= 0.5) continue;
        const from = sideA ? chunk.fromA : chunk.fromB;
        const to = Math.min(state.doc.length, Math.max(from, (sideA ? chunk.toA : chunk.toB) - 1));
        if (from > state.doc.length) continue;
        for (let n = state.doc.lineAt(from).number; n <= state.doc.lineAt(to).number; n++)
          ranges.push(wholeLine.range(state.doc.line(n).from));
      }
      return Decoration.set(ranges, true);
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

const pos = (percent: number) => `color-mix(in srgb, var(--pos) ${percent}%, transparent)`;
const neg = (percent: number) => `color-mix(in srgb, var(--neg) ${percent}%, transparent)`;

const theme = EditorView.theme(
  {
    '&': { height: '100%', color: 'var(--fg)', backgroundColor: 'var(--bg)', fontSize: '12.5px' },
    '.cm-scroller': { fontFamily: 'var(--mono)', lineHeight: '1.55' },
    '.cm-gutters': { backgroundColor: 'var(--bg)', color: 'var(--fg-3)', border: 'none' },
    '.cm-activeLine, .cm-activeLineGutter': { backgroundColor: 'var(--panel)' },
    '.cm-content': { caretColor: 'var(--fg)' },
    '&.cm-focused .cm-cursor': { borderLeftColor: 'var(--fg)' },
    '.cm-changedLine, .cm-inlineChangedLine': { backgroundColor: `${pos(10)} !important` },
    '.cm-changedText': { background: `${pos(24)} !important` },
    '.cm-deletedChunk': { backgroundColor: `${neg(10)} !important` },
    '.cm-deletedChunk .cm-deletedText, .cm-deletedText': { background: `${neg(24)} !important` },
    '&.cm-merge-a .cm-changedLine': { backgroundColor: `${neg(10)} !important` },
    '&.cm-merge-a .cm-changedText': { background: `${neg(24)} !important` },
    '.cm-changedWhole': { backgroundColor: `${pos(24)} !important` },
    '&.cm-merge-a .cm-changedWhole': { backgroundColor: `${neg(24)} !important` },
    '.cm-changedWhole .cm-changedText': { background: 'none !important' },
    '.cm-changedLineGutter': { background: 'var(--pos) !important' },
    '&.cm-merge-a .cm-changedLineGutter, .cm-deletedLineGutter': { background: 'var(--neg) !important' },
    '.cm-collapsedLines': { color: 'var(--fg-3)', background: 'var(--panel) !important' },
    '.cm-flash': { animation: 'cm-flash 1.5s ease-out' },
    '@keyframes cm-flash': {
      from: { backgroundColor: 'color-mix(in srgb, var(--orange) 35%, transparent)' },
      to: { backgroundColor: 'transparent' },
    },
  },
  { dark: true },
);

/** The positions where the collapsed stretches overlapping from..to begin. */
function collapsedStarts(view: EditorView, from: number, to: number): number[] {
  const starts: number[] = [];
  for (const source of view.state.facet(EditorView.decorations)) {
    const set = typeof source === 'function' ? source(view) : source;
    set.between(from, to, (start, _end, deco) => {
      if ((deco.spec.widget as { type?: string } | undefined)?.type === 'collapsed-unchanged-code') starts.push(start);
    });
  }
  return starts;
}

/** A position of the current text (side B) in the base text (side A), across the chunks. */
function toBase(position: number, chunks: readonly Chunk[]): number {
  let ours = 0;
  let theirs = 0;
  for (const chunk of chunks) {
    if (chunk.fromB >= position) break;
    ours = chunk.toB;
    theirs = chunk.toA;
  }
  return theirs + Math.max(0, position - ours);
}

function expand(view: EditorView, from: number, to: number): void {
  const starts = collapsedStarts(view, from, to);
  if (starts.length) view.dispatch({ effects: starts.map((start) => uncollapseUnchanged.of(start)) });
}

export function createFileEditor(parent: HTMLElement, options: FileEditorOptions): FileEditor {
  const readOnly = new Compartment();
  let flashTimer: ReturnType<typeof setTimeout> | null = null;
  const own: Extension[] = [
    basicSetup,
    syntaxHighlighting(oneDarkHighlightStyle),
    languageOf(options.path),
    theme,
    flashField,
    Prec.highest(
      keymap.of([
        {
          key: 'Mod-s',
          preventDefault: true,
          run: () => {
            options.onSave();
            return true;
          },
        },
      ]),
    ),
    EditorView.updateListener.of((update) => {
      if (update.docChanged) options.onEdit();
    }),
  ];
  let view: EditorView;
  let merge: MergeView | null = null;
  if (options.base !== null && options.split) {
    merge = new MergeView({
      parent,
      a: {
        doc: options.base,
        extensions: [
          basicSetup,
          syntaxHighlighting(oneDarkHighlightStyle),
          languageOf(options.path),
          theme,
          wholeBlocks,
          EditorState.readOnly.of(true),
        ],
      },
      b: {
        doc: options.text,
        extensions: [...own, wholeBlocks, readOnly.of(EditorState.readOnly.of(options.readOnly))],
      },
      collapseUnchanged: kCollapse,
      gutter: true,
      highlightChanges: true,
    });
    merge.dom.style.height = '100%';
    view = merge.b;
  } else {
    const compare =
      options.base === null
        ? []
        : [
            unifiedMergeView({
              original: options.base,
              mergeControls: false,
              gutter: true,
              highlightChanges: true,
              collapseUnchanged: kCollapse,
            }),
            wholeBlocks,
          ];
    view = new EditorView({
      parent,
      state: EditorState.create({
        doc: options.text,
        extensions: [...own, compare, readOnly.of(EditorState.readOnly.of(options.readOnly))],
      }),
    });
  }

  return {
    text: () => view.state.doc.toString(),
    setReadOnly(on: boolean) {
      view.dispatch({ effects: readOnly.reconfigure(EditorState.readOnly.of(on)) });
    },
    selectedLines() {
      const { from, to } = view.state.selection.main;
      return { first: view.state.doc.lineAt(from).number, last: view.state.doc.lineAt(to).number };
    },
    jump(request: JumpRequest) {
      const doc = view.state.doc;
      let from: number;
      let to: number;
      if (request.line !== undefined) {
        const first = Math.min(Math.max(1, request.line), doc.lines);
        const last = Math.min(Math.max(first, request.end ?? request.line), doc.lines);
        from = doc.line(first).from;
        to = doc.line(last).to;
      } else {
        const chunk = getChunks(view.state)?.chunks[0];
        if (!chunk) return;
        from = Math.min(chunk.fromB, doc.length);
        to = Math.min(Math.max(chunk.fromB, chunk.toB - 1), doc.length);
      }
      expand(view, from, to);
      if (merge) {
        const chunks = merge.chunks;
        expand(merge.a, toBase(from, chunks), toBase(to, chunks));
      }
      view.dispatch({
        selection: EditorSelection.cursor(from),
        effects: [EditorView.scrollIntoView(from, { y: 'center' }), setFlash.of({ from, to })],
      });
      view.focus();
      if (flashTimer) clearTimeout(flashTimer);
      flashTimer = setTimeout(() => {
        flashTimer = null;
        view.dispatch({ effects: setFlash.of(null) });
      }, kFlashMs);
    },
    focus: () => view.focus(),
    destroy() {
      if (flashTimer) clearTimeout(flashTimer);
      flashTimer = null;
      if (merge) merge.destroy();
      else view.destroy();
    },
  };
}
