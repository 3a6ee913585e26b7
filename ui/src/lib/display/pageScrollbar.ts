// The scroll bar the floating windows draw beside a scrolling element (their web view shows no
// usable one): the bar's geometry, and the bar itself kept in step with the element.

export type ScrollbarKind = 'board' | 'panel';

const kArrowZone = 12;
const kMinThumb = 20;
const kArrowStep = 40;
const kRepeatDelayMs = 350;
const kRepeatEveryMs = 50;
const kInset = 8;

export interface ScrollMetrics {
  /** The element's height (the bar's full height). */
  height: number;
  visible: number;
  content: number;
  scrollTop: number;
}

export interface ThumbGeometry {
  track: number;
  thumb: number;
  offset: number;
  show: boolean;
}

function arrowZone(kind: ScrollbarKind): number {
  return kind === 'board' ? kArrowZone : 0;
}

export function thumbGeometry(kind: ScrollbarKind, m: ScrollMetrics): ThumbGeometry {
  const track = Math.max(0, m.height - 2 * arrowZone(kind));
  const overflow = m.content - m.visible;
  if (overflow < 1 || track <= 0) return { track, thumb: 0, offset: 0, show: false };
  const thumb = Math.min(track, Math.max(kMinThumb, Math.round((track * m.visible) / m.content)));
  const fraction = Math.min(1, Math.max(0, m.scrollTop / overflow));
  return { track, thumb, offset: Math.round((track - thumb) * fraction), show: true };
}

/** The scroll position after dragging the thumb by `travel` pixels from `startTop`. */
export function dragScrollTop(kind: ScrollbarKind, m: ScrollMetrics, startTop: number, travel: number): number {
  const g = thumbGeometry(kind, m);
  const range = Math.max(0, m.content - m.visible);
  if (!g.show || g.track - g.thumb <= 0) return startTop;
  const top = startTop + (travel * range) / (g.track - g.thumb);
  return Math.min(range, Math.max(0, top));
}

/** How far a press at `y` (pixels from the bar's top) scrolls: arrows 40, the track one page, the thumb 0. */
export function trackPressStep(kind: ScrollbarKind, m: ScrollMetrics, y: number): number {
  const zone = arrowZone(kind);
  if (zone > 0 && y < zone) return -kArrowStep;
  if (zone > 0 && y >= m.height - zone) return kArrowStep;
  const g = thumbGeometry(kind, m);
  if (!g.show) return 0;
  const page = Math.max(1, Math.round(m.visible * 0.875));
  const at = y - zone;
  if (at < g.offset) return -page;
  if (at >= g.offset + g.thumb) return page;
  return 0;
}

function metricsOf(element: HTMLElement): ScrollMetrics {
  return {
    height: element.clientHeight,
    visible: element.clientHeight,
    content: element.scrollHeight,
    scrollTop: element.scrollTop,
  };
}

/**
 * Draws the bar beside `element` and keeps it in step; `onShow` hears whether it shows. Returns
 * the function that removes it.
 */
export function attachPageScrollbar(
  element: HTMLElement,
  kind: ScrollbarKind,
  onShow: (shows: boolean) => void = () => {},
): () => void {
  const doc = element.ownerDocument;
  const view = doc.defaultView!;
  const bar = doc.createElement('div');
  bar.className = `lumo-scrollbar lumo-scrollbar-${kind}`;
  const thumb = doc.createElement('div');
  thumb.className = 'lumo-scrollbar-thumb';
  bar.appendChild(thumb);
  doc.body.appendChild(bar);
  let shows: boolean | null = null;

  const measure = () => {
    const rect = element.getBoundingClientRect();
    bar.style.top = `${rect.top}px`;
    bar.style.left = `${rect.right - kInset - bar.offsetWidth}px`;
    bar.style.height = `${rect.height}px`;
    const g = thumbGeometry(kind, metricsOf(element));
    thumb.style.display = g.show ? '' : 'none';
    thumb.style.height = `${g.thumb}px`;
    thumb.style.transform = `translateY(${arrowZone(kind) + g.offset}px)`;
    bar.style.visibility = g.show ? '' : 'hidden';
    if (g.show !== shows) {
      shows = g.show;
      onShow(g.show);
    }
  };

  let repeat: ReturnType<typeof setTimeout> | null = null;
  let pointerY = 0;
  const stopRepeat = () => {
    if (repeat !== null) clearTimeout(repeat);
    repeat = null;
  };
  const step = () => {
    const y = pointerY - bar.getBoundingClientRect().top;
    const delta = trackPressStep(kind, metricsOf(element), y);
    if (delta !== 0) element.scrollTop += delta;
  };
  const onBarDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    if (event.target === thumb) {
      const startY = event.clientY;
      const startTop = element.scrollTop;
      const onMove = (e: PointerEvent) => {
        element.scrollTop = dragScrollTop(kind, metricsOf(element), startTop, e.clientY - startY);
      };
      const onUp = () => {
        view.removeEventListener('pointermove', onMove);
        view.removeEventListener('pointerup', onUp);
      };
      view.addEventListener('pointermove', onMove);
      view.addEventListener('pointerup', onUp);
      return;
    }
    pointerY = event.clientY;
    step();
    const onMove = (e: PointerEvent) => (pointerY = e.clientY);
    const onUp = () => {
      stopRepeat();
      view.removeEventListener('pointermove', onMove);
      view.removeEventListener('pointerup', onUp);
    };
    const again = () => {
      step();
      repeat = setTimeout(again, kRepeatEveryMs);
    };
    repeat = setTimeout(again, kRepeatDelayMs);
    view.addEventListener('pointermove', onMove);
    view.addEventListener('pointerup', onUp);
  };
  bar.addEventListener('pointerdown', onBarDown);

  const resizes = new ResizeObserver(measure);
  resizes.observe(element);
  for (const child of element.children) resizes.observe(child);
  const changes = new MutationObserver(() => {
    for (const child of element.children) resizes.observe(child);
    measure();
  });
  changes.observe(element, { childList: true, subtree: true, characterData: true });
  element.addEventListener('scroll', measure, { passive: true });
  view.addEventListener('resize', measure);
  measure();

  return () => {
    stopRepeat();
    resizes.disconnect();
    changes.disconnect();
    element.removeEventListener('scroll', measure);
    view.removeEventListener('resize', measure);
    bar.remove();
  };
}
