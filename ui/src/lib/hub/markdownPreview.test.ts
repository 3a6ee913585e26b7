// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { previewBlocks } from './markdownPreview';

const base = '# Title\n\nFirst paragraph.\n\nSecond paragraph\nwith two lines.\n\n- one\n- two\n';

describe('the Markdown preview', () => {
  it('gives each block its lines and marks nothing without a base', () => {
    const blocks = previewBlocks(base, null);
    expect(blocks.map((b) => [b.first, b.last, b.mark])).toEqual([
      [1, 1, null],
      [3, 3, null],
      [5, 6, null],
      [8, 9, null],
    ]);
    expect(blocks[0]!.html).toMatch(/^<h\d/);
  });

  it('marks the block a change touched and the block where lines went', () => {
    const text = '# Title\n\nFirst paragraph.\n\nSecond paragraph\nwith 2 lines.\n\n- two\n';
    expect(previewBlocks(text, base).map((b) => b.mark)).toEqual([null, null, 'changed', 'removed']);
  });

  it("finds a reference link's definition in another block, and shows no block for a definition", () => {
    const text = 'See [the docs][d].\n\n- and [again][d]\n\n[d]: https://example.com/a "The docs"\n';
    const blocks = previewBlocks(text, null);
    expect(blocks.map((b) => [b.first, b.last])).toEqual([
      [1, 1],
      [3, 3],
    ]);
    for (const block of blocks) expect(block.html).toContain('href="https://example.com/a"');
  });

  it('ignores line endings and keeps agent HTML as safe HTML', () => {
    const crlf = base.replace(/\n/g, '\r\n');
    expect(previewBlocks(crlf, base).every((b) => b.mark === null)).toBe(true);
    const html = previewBlocks('<img src=x onerror=alert(1)>\n', null)[0]!.html;
    expect(html).not.toContain('<img');
  });
});
