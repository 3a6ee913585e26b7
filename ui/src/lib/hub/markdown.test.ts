// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest';
import { buildFileIndex, resolveRef } from './fileRefs';
import { renderMarkdown } from './markdown';
import { shortenUrl } from './webLinks';

function dom(html: string): HTMLElement {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
}

const index = buildFileIndex(['src/app.ts', 'src/lib/util.ts', 'test/util.ts', 'README.md']);
const ref = (text: string) => resolveRef(text, '/w/proj', index, { n: 3, changed: ['src/lib/util.ts'], touched: [] });

describe('chat markdown', () => {
  test.each([
    ['<script>window.pwned = 1</script>'],
    ['<img src=x onerror="window.pwned = 1">'],
    ['[click](javascript:window.pwned=1)'],
    ['<svg><script>window.pwned=1</script><circle onload="window.pwned=1"/></svg>'],
    ['<a href="javascript:alert(1)">x</a>'],
    ['![x](javascript:alert(1))'],
    ['<iframe src="https://evil.example"></iframe>'],
  ])('%s is shown inert', (text) => {
    const root = dom(renderMarkdown(text, { ref }));
    expect(root.querySelector('script, iframe, svg, img, [onerror], [onload]')).toBeNull();
    for (const el of root.querySelectorAll('[href], [data-href]')) {
      expect(el.getAttribute('href') ?? el.getAttribute('data-href')).toMatch(/^(https?:|mailto:)/);
    }
    for (const el of root.querySelectorAll('*')) {
      for (const attr of el.attributes) expect(attr.value).not.toMatch(/javascript:/i);
    }
  });

  test('web links hold their address and never navigate; bare long addresses are shortened', () => {
    const root = dom(
      renderMarkdown(
        'See https://github.com/owner/repo/blob/main/src/deep/path/file.ts and [docs](https://example.com/a)',
      ),
    );
    const links = [...root.querySelectorAll('a.web-link')];
    expect(links.map((a) => a.getAttribute('href'))).toEqual([null, null]);
    expect(links[0]!.getAttribute('data-href')).toBe('https://github.com/owner/repo/blob/main/src/deep/path/file.ts');
    expect(links[0]!.textContent).toContain('…');
    expect(links[1]!.textContent).toBe('docs');
    expect(links[0]!.querySelector('.site-icon')!.getAttribute('data-host')).toBe('github.com');
  });

  test('file references resolve inside the workspace only', () => {
    const root = dom(
      renderMarkdown(
        'See `src/app.ts:12-20`, util.ts in lib/util.ts, and C:\\Windows\\notepad.exe or /etc/passwd.txt',
        { ref },
      ),
    );
    const code = root.querySelector('code.file-link')!;
    expect([code.getAttribute('data-path'), code.getAttribute('data-line'), code.getAttribute('data-end')]).toEqual([
      'src/app.ts',
      '12',
      '20',
    ]);
    const files = [...root.querySelectorAll('a.file-link')].map((a) => [
      a.getAttribute('data-path'),
      a.getAttribute('data-turn'),
    ]);
    // The bare name is one of two util.ts files, but the only one the turn changed.
    expect(files).toEqual([
      ['src/lib/util.ts', '3'],
      ['src/lib/util.ts', '3'],
    ]);
    expect(resolveRef('/w/proj/src/app.ts', '/w/proj', index)).toEqual({ path: 'src/app.ts' });
    expect(resolveRef('/w/other/src/app.ts', '/w/proj', index)).toBeNull();
    expect(resolveRef('../proj/src/app.ts', '/w/proj', index)).toBeNull();
    expect(resolveRef('util.ts', '/w/proj', buildFileIndex(['a/util.ts', 'b/util.ts']))).toBeNull();
  });

  test('code boxes, mermaid buttons only on a closed fence, headings two levels lower', () => {
    const closed = dom(renderMarkdown('# Title\n```mermaid\ngraph TD; A-->B\n```'));
    expect(closed.querySelector('h3')!.textContent).toBe('Title');
    expect(closed.querySelector('.diagram-open')).not.toBeNull();
    expect(closed.querySelector('.code-copy')).not.toBeNull();
    const open = dom(renderMarkdown('```mermaid\ngraph TD; A-->B\nmore'));
    expect(open.querySelector('.diagram-open')).toBeNull();
    expect(open.querySelector('pre')!.textContent).toContain('more');
  });

  test.each([
    ['https://example.com/', 'example.com'],
    [
      'https://www.example.com/a/b/c/d/e/f/g/h/i/j/k/l/very-long-final-segment',
      'example.com/a/b/c/d/e/…/very-long-final-segment',
    ],
    ['https://example.com/search?q=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 'example.com/search…'],
  ])('shortens %s', (url, shown) => {
    expect(shortenUrl(url)).toBe(shown);
    expect(shortenUrl(url).length).toBeLessThanOrEqual(48);
  });
});
