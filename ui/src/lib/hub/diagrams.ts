// Mermaid diagrams in rendered replies: each closed `mermaid` code block is drawn as a picture on
// first sight, with a switch back to its code; the picture is an image of the SVG, so nothing the
// diagram holds can run. The Mermaid library loads as its own chunk on first use.

type Drawing = { url: string; w: number; h: number } | { err: string };

let library: Promise<typeof import('mermaid').default> | null = null;
let counter = 0;
let queue: Promise<unknown> = Promise.resolve();
const drawings = new Map<string, Promise<Drawing>>();
const showingCode = new Set<string>();

function cssVar(name: string, fallback: string): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || fallback;
}

function loadLibrary(): Promise<typeof import('mermaid').default> {
  library ??= import('mermaid').then(({ default: mermaid }) => {
    mermaid.initialize({
      startOnLoad: false,
      securityLevel: 'strict',
      htmlLabels: false,
      flowchart: { htmlLabels: false },
      suppressErrorRendering: true,
      theme: 'base',
      sequence: { actorFontSize: 13, messageFontSize: 13, noteFontSize: 13 },
      secure: [
        'secure',
        'securityLevel',
        'startOnLoad',
        'maxTextSize',
        'suppressErrorRendering',
        'maxEdges',
        'htmlLabels',
        'flowchart',
        'theme',
        'themeVariables',
      ],
      themeVariables: {
        darkMode: true,
        background: cssVar('--n-1', '#141414'),
        fontFamily: '-apple-system, BlinkMacSystemFont, "Helvetica Neue", sans-serif',
        fontSize: '13px',
        primaryColor: cssVar('--n-2', '#212121'),
        primaryTextColor: cssVar('--t-1', '#f7f7f7'),
        primaryBorderColor: cssVar('--n-line-2', '#4d4d4d'),
        lineColor: cssVar('--t-3', '#9c9c9c'),
        textColor: cssVar('--t-1', '#f7f7f7'),
        secondaryColor: cssVar('--n-3', '#333333'),
        tertiaryColor: cssVar('--n-1', '#141414'),
        edgeLabelBackground: cssVar('--n-1', '#141414'),
        noteBkgColor: cssVar('--warn-dim', '#2e2411'),
        noteTextColor: cssVar('--t-1', '#f7f7f7'),
        noteBorderColor: cssVar('--n-line-2', '#4d4d4d'),
      },
    });
    return mermaid;
  });
  return library;
}

/** The first line of an error, at most 200 characters. */
export function diagramError(error: unknown): string {
  const text = String(error instanceof Error ? error.message : (error ?? ''))
    .split('\n')[0]!
    .slice(0, 200)
    .trim();
  return text || 'The diagram has a mistake';
}

/** Draws a source once per page, one drawing at a time. */
function draw(source: string): Promise<Drawing> {
  const cached = drawings.get(source);
  if (cached) return cached;
  const result = (queue = queue.then(async (): Promise<Drawing> => {
    const id = `lumommd${++counter}`;
    try {
      const mermaid = await loadLibrary();
      const { svg } = await mermaid.render(id, source);
      const box = /viewBox="[-\d.]+ [-\d.]+ ([\d.]+) ([\d.]+)"/.exec(svg);
      const w = box ? Math.ceil(Number(box[1])) : 0;
      const h = box ? Math.ceil(Number(box[2])) : 0;
      return {
        url: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`,
        w: w > 0 && h > 0 ? w : 600,
        h: w > 0 && h > 0 ? h : 300,
      };
    } catch (error) {
      return { err: diagramError(error) };
    } finally {
      document.getElementById(id)?.remove();
      document.getElementById(`d${id}`)?.remove();
    }
  }) as Promise<Drawing>);
  drawings.set(source, result);
  return result;
}

function setCodeButton(block: HTMLElement, drawn: boolean): void {
  const button = block.querySelector<HTMLButtonElement>('.diagram-code');
  if (!button) return;
  button.textContent = drawn ? 'Code' : 'Diagram';
  button.title = drawn ? "Show the diagram's code" : 'Show the diagram';
}

async function handle(block: HTMLElement): Promise<void> {
  if (block.dataset.mmd) return;
  const source = block.querySelector('pre code')?.textContent ?? '';
  if (!source.trim()) return;
  block.dataset.mmd = 'drawing';
  const drawing = await draw(source);
  if ('err' in drawing) {
    block.dataset.mmd = 'failed';
    const note = document.createElement('p');
    note.className = 'diagram-failed';
    note.textContent = "Couldn't draw this diagram";
    note.title = drawing.err;
    block.prepend(note);
    return;
  }
  const img = document.createElement('img');
  img.className = 'diagram';
  img.alt = 'Diagram';
  img.src = drawing.url;
  img.width = drawing.w;
  img.height = drawing.h;
  img.draggable = false;
  img.style.maxWidth = `max(100%, ${Math.round(0.6 * drawing.w)}px)`;
  img.style.height = 'auto';
  block.querySelector('pre')?.before(img);
  block.dataset.mmd = showingCode.has(source) ? 'code' : 'drawn';
  setCodeButton(block, block.dataset.mmd === 'drawn');
}

/** The drawing of a block, for the larger view; null when it is not drawn. */
export function blockDrawing(block: HTMLElement): { url: string; w: number; h: number; src: string } | null {
  const img = block.querySelector<HTMLImageElement>('img.diagram');
  if (!img) return null;
  return { url: img.src, w: img.width, h: img.height, src: block.querySelector('pre code')?.textContent ?? '' };
}

/** Switches a drawn block to its code and back, remembering the choice for its source. */
export function toggleDiagram(block: HTMLElement): void {
  const source = block.querySelector('pre code')?.textContent ?? '';
  if (block.dataset.mmd === 'drawn') {
    block.dataset.mmd = 'code';
    showingCode.add(source);
  } else if (block.dataset.mmd === 'code') {
    block.dataset.mmd = 'drawn';
    showingCode.delete(source);
  }
  setCodeButton(block, block.dataset.mmd === 'drawn');
}

/** Draws every diagram block under `root` now and as they appear; answers the stop function. */
export function watchDiagrams(root: HTMLElement): () => void {
  const scan = (): void => {
    for (const block of root.querySelectorAll<HTMLElement>('.mermaid-block:not([data-mmd])')) void handle(block);
  };
  const observer = new MutationObserver(scan);
  observer.observe(root, { childList: true, subtree: true });
  scan();
  return () => observer.disconnect();
}
