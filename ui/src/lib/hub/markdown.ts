// The chat's Markdown: agent replies rendered with marked, raw HTML shown as text, file paths
// turned into links to the workspace's files, web links that never navigate the page themselves,
// copy buttons on code and diagram buttons on Mermaid blocks; the result is sanitised by DOMPurify
// before it reaches the page.

import DOMPurify from 'dompurify';
import { Marked, type Tokens } from 'marked';
import { fileLinkTitle, kPathInText, type FileRef } from './fileRefs';
import { isWebAddress, linkHost, shortenUrl } from './webLinks';

export interface RenderOptions {
  /** Resolves a candidate text to a file of the workspace (no file links without it). */
  ref?: ((text: string) => FileRef | null) | null;
  /** Page mode (exported web pages): plain links, no buttons. */
  page?: boolean;
}

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&${{ '&': 'amp', '<': 'lt', '>': 'gt', '"': 'quot', "'": '#39' }[c]};`);
}

function unescapeHtml(text: string): string {
  return text.replace(
    /&(amp|lt|gt|quot|#39);/g,
    (_, name: string) => ({ amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'" })[name]!,
  );
}

function refAttrs(ref: FileRef): string {
  let attrs = ` data-path="${escapeHtml(ref.path)}" title="${escapeHtml(fileLinkTitle(ref))}"`;
  if (ref.line) attrs += ` data-line="${ref.line}"`;
  if (ref.end) attrs += ` data-end="${ref.end}"`;
  if (ref.n !== undefined) attrs += ` data-turn="${ref.n}"`;
  return attrs;
}

function webLink(url: string, inner: string, page: boolean): string {
  if (page) return `<a href="${escapeHtml(url)}" target="_blank" rel="noopener noreferrer">${inner}</a>`;
  const host = linkHost(url);
  const icon = host ? `<span class="site-icon" data-host="${escapeHtml(host)}"></span>` : '';
  return `<a class="web-link" data-href="${escapeHtml(url)}" title="${escapeHtml(url)}" draggable="false" role="link" tabindex="0">${icon}${inner}</a>`;
}

/** Plain text with the file paths it names turned into file links. */
function linkPathsInText(text: string, ref: RenderOptions['ref']): string {
  if (!ref) return escapeHtml(text);
  let out = '';
  let last = 0;
  for (const match of text.matchAll(kPathInText)) {
    const resolved = ref(match[0]);
    if (!resolved) continue;
    out +=
      escapeHtml(text.slice(last, match.index)) +
      `<a class="file-link"${refAttrs(resolved)}>${escapeHtml(match[0])}</a>`;
    last = match.index! + match[0].length;
  }
  return out + escapeHtml(text.slice(last));
}

let current: RenderOptions = {};

const marked = new Marked({
  gfm: true,
  breaks: true,
  renderer: {
    heading({ tokens, depth }: Tokens.Heading): string {
      const level = Math.min(6, depth + 2);
      return `<h${level}>${this.parser.parseInline(tokens)}</h${level}>\n`;
    },
    html({ text }: Tokens.HTML | Tokens.Tag): string {
      // Raw HTML in a reply is shown as the text it is.
      return escapeHtml(text);
    },
    code({ text, lang, raw }: Tokens.Code): string {
      const language = (lang ?? '').match(/^[\w+#.-]*/)?.[0] ?? '';
      const closed = /\n\s*```\s*$/.test(raw.trimEnd()) || /^\s*```[^\n]*\n[\s\S]*```\s*$/.test(raw.trimEnd());
      const langAttr = language ? ` data-lang="${escapeHtml(language)}"` : '';
      if (current.page) return `<pre${langAttr}><code>${escapeHtml(text)}</code></pre>\n`;
      let buttons = '<button type="button" class="code-copy" title="Copy code">Copy code</button>';
      if (closed && language.toLowerCase() === 'mermaid') {
        buttons +=
          '<button type="button" class="diagram-open" title="Open larger — zoom and move">Open larger</button>' +
          '<button type="button" class="diagram-code" title="Show the diagram\'s code">Code</button>';
      }
      const kind = closed && language.toLowerCase() === 'mermaid' ? ' mermaid-block' : '';
      return `<div class="code-box${kind}"><div class="code-bar">${buttons}</div><pre${langAttr}><code>${escapeHtml(text)}</code></pre></div>\n`;
    },
    codespan({ text }: Tokens.Codespan): string {
      const raw = unescapeHtml(text);
      const resolved = current.ref?.(raw);
      if (resolved) return `<code class="file-link"${refAttrs(resolved)}>${escapeHtml(raw)}</code>`;
      return `<code>${escapeHtml(raw)}</code>`;
    },
    link({ href, tokens, text }: Tokens.Link): string {
      const inner = this.parser.parseInline(tokens);
      if (isWebAddress(href)) {
        const shown = text === href || text === href.replace(/^mailto:/i, '') ? escapeHtml(shortenUrl(href)) : inner;
        return webLink(href, shown, !!current.page);
      }
      const resolved = current.ref?.(href);
      if (resolved) return `<a class="file-link"${refAttrs(resolved)}>${inner}</a>`;
      return inner;
    },
    image({ href, text }: Tokens.Image): string {
      // Images from a reply are not loaded: their address shows as a link.
      const label = escapeHtml(text || href);
      return isWebAddress(href) ? webLink(href, label, !!current.page) : label;
    },
    text(token: Tokens.Text | Tokens.Escape): string {
      if ('tokens' in token && token.tokens) return this.parser.parseInline(token.tokens);
      const raw = 'escaped' in token && token.escaped ? unescapeHtml(token.text) : token.text;
      return linkPathsInText(raw, current.ref);
    },
  },
});

const kSafeHref = /^(https?:|mailto:)/i;

let purifier: ReturnType<typeof DOMPurify> | null = null;

function purify(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  purifier = DOMPurify(window);
  purifier.addHook('uponSanitizeAttribute', (_node, data) => {
    if ((data.attrName === 'href' || data.attrName === 'data-href') && !kSafeHref.test(data.attrValue.trim())) {
      data.keepAttr = false;
    }
  });
  return purifier;
}

/** Sanitises HTML for the page: no script, handlers, frames, forms or foreign links survive. */
export function sanitizeHtml(html: string): string {
  // The leading line break keeps the first element whole under happy-dom, the unit tests' page,
  // whose parser drops the tag of an element that opens the text; browsers need no such help.
  const clean = purify().sanitize(`\n${html}`, {
    ADD_ATTR: [
      'draggable',
      'target',
      'data-href',
      'data-path',
      'data-line',
      'data-end',
      'data-turn',
      'data-host',
      'data-lang',
    ],
    FORBID_TAGS: ['style', 'form', 'input', 'textarea', 'select', 'iframe', 'object', 'embed', 'svg', 'math'],
    FORBID_ATTR: ['style', 'src', 'srcset', 'action', 'formaction'],
    ALLOW_UNKNOWN_PROTOCOLS: false,
  });
  return clean.replace(/^\n/, '');
}

/** Renders Markdown to safe HTML. */
export function renderMarkdown(text: string, options: RenderOptions = {}): string {
  current = options;
  try {
    const html = marked.parse(text.replace(/\r\n?/g, '\n'), { async: false });
    return sanitizeHtml(html);
  } finally {
    current = {};
  }
}

/** A small cache of rendered replies, dropping the oldest past its size. */
export class RenderCache {
  #map = new Map<string, string>();
  #size: number;

  constructor(size = 500) {
    this.#size = size;
  }

  get(key: string, make: () => string): string {
    const hit = this.#map.get(key);
    if (hit !== undefined) return hit;
    const value = make();
    this.#map.set(key, value);
    if (this.#map.size > this.#size) this.#map.delete(this.#map.keys().next().value!);
    return value;
  }
}
