// The Markdown preview of the file view: the text rendered block by block, each block with its line
// range, and, against a base text, the blocks that touch changed lines marked changed and those at
// places where lines were removed marked removed. Loaded with the editor's chunk (it diffs).

import { diff } from '@codemirror/merge';
import { lexer } from 'marked';
import { lf } from './fileView';
import { renderMarkdown } from './markdown';

export interface PreviewBlock {
  html: string;
  first: number;
  last: number;
  mark: 'changed' | 'removed' | null;
}

function newlines(text: string, to = text.length): number {
  let n = 0;
  for (let i = text.indexOf('\n'); i >= 0 && i < to; i = text.indexOf('\n', i + 1)) n++;
  return n;
}

/** The changed lines of `text` and the lines before which lines of `base` were removed. */
export function changedLines(base: string, text: string): { changed: Set<number>; removed: Set<number> } {
  const changed = new Set<number>();
  const removed = new Set<number>();
  for (const change of diff(base, text)) {
    const first = newlines(text, change.fromB) + 1;
    if (change.toB > change.fromB) {
      const last = newlines(text, change.toB - 1) + 1;
      for (let n = first; n <= last; n++) changed.add(n);
    } else removed.add(first);
  }
  return { changed, removed };
}

/** The document's link reference definitions, written again for a block rendered on its own. */
function referenceDefinitions(links: Record<string, { href: string | null; title?: string | null }>): string {
  return Object.entries(links)
    .filter(([, link]) => link.href)
    .map(([label, link]) => {
      const title = link.title ? ` "${link.title.replace(/"/g, '\\"')}"` : '';
      return `[${label}]: <${link.href!.replace(/[<>]/g, encodeURIComponent)}>${title}`;
    })
    .join('\n');
}

export function previewBlocks(text: string, base: string | null): PreviewBlock[] {
  const source = lf(text);
  const blocks: PreviewBlock[] = [];
  let line = 1;
  const tokens = lexer(source);
  // Each block is rendered alone: a reference link finds its definition anywhere in the file.
  const definitions = referenceDefinitions(tokens.links);
  for (const token of tokens) {
    const first = line;
    line += newlines(token.raw);
    if (token.type === 'space' || token.type === 'def') continue;
    const last = first + newlines(token.raw.replace(/\n+$/, ''));
    const html = renderMarkdown(definitions ? `${token.raw.replace(/\n+$/, '')}\n\n${definitions}\n` : token.raw);
    blocks.push({ html, first, last, mark: null });
  }
  if (base === null) return blocks;
  const { changed, removed } = changedLines(lf(base), source);
  for (const block of blocks)
    for (let n = block.first; n <= block.last; n++) if (changed.has(n)) block.mark = 'changed';
  // Lines removed between blocks belong to the block that follows (the last one at the end).
  for (const at of removed) {
    const block = blocks.find((b) => b.last >= at) ?? blocks[blocks.length - 1];
    if (block && !block.mark) block.mark = 'removed';
  }
  return blocks;
}
