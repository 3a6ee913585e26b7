// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BarController, type BarFacts, type HandleMove } from './bar.svelte';
import { barRects, kWindowSize, type Shape } from './geometry';

/** A bar of a shape on the left edge (or the top), with buttons it can hit at fixed points. */
function rig(shape: Shape, edge: BarFacts['edge'] = shape === 'handle' ? 'left' : 'top') {
  const facts: BarFacts = {
    shape,
    edge,
    rects: barRects(shape, edge, 150, kWindowSize),
    screenHidden: false,
    quiet: false,
  };
  const clicked: string[] = [];
  const moves: HandleMove[] = [];
  const events: string[] = [];
  document.body.innerHTML = `
    <div id="tools"><button class="ntile" data-tool="mute" id="mute"><span id="mute-icon"></span></button>
    <button class="ntile" data-tool="hub" id="hub"></button></div>
    <div data-scroll id="menu" style="height:40px;overflow:auto"><div style="height:400px"></div></div>`;
  for (const id of ['mute', 'hub']) document.getElementById(id)!.addEventListener('click', () => clicked.push(id));
  const at: Record<string, Element | null> = {};
  /** What `at` holds once the bar's transitions have ended (a drawer still growing draws less). */
  const settled: Record<string, Element | null> = {};
  const bar = new BarController(() => facts, {
    elementAt: (x, y) => at[`${x},${y}`] ?? null,
    settle: () => void Object.assign(at, settled),
    showMenu: () => events.push('menu'),
    handleMoved: (move) => moves.push(move),
    handleCancelled: () => events.push('cancelled'),
    closeMenu: () => events.push('close-menu'),
    drawerOpened: () => events.push('opened'),
  });
  return { bar, facts, clicked, moves, events, at, settled, el: (id: string) => document.getElementById(id) };
}

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe('hover intent', () => {
  it('opens after the shape’s delay, closes after its close delay, and stays drawn while closing', () => {
    const { bar, events } = rig('line');
    bar.hover(true);
    vi.advanceTimersByTime(399);
    expect(bar.open).toBe(false);
    vi.advanceTimersByTime(1);
    expect([bar.open, bar.drawn]).toEqual([true, true]);
    expect(events).toEqual(['opened']);
    bar.hover(false);
    vi.advanceTimersByTime(400);
    expect([bar.open, bar.drawn]).toEqual([false, true]);
    expect(events).toContain('close-menu');
    vi.advanceTimersByTime(360);
    expect(bar.drawn).toBe(false);
  });

  it('a leave before the delay cancels the opening; a quiet or hidden screen opens nothing', () => {
    const { bar, facts } = rig('notch');
    bar.hover(true);
    vi.advanceTimersByTime(200);
    bar.hover(false);
    vi.advanceTimersByTime(1000);
    expect(bar.open).toBe(false);
    facts.quiet = true;
    bar.hover(true);
    vi.advanceTimersByTime(1000);
    expect(bar.open).toBe(false);
    facts.quiet = false;
    facts.screenHidden = true;
    bar.hover(true);
    vi.advanceTimersByTime(1000);
    expect(bar.open).toBe(false);
  });
});

describe('pointer input', () => {
  it('clicks the button under the release when the press was on it or inside it', () => {
    const { bar, at, el, clicked } = rig('notch');
    at['10,10'] = el('mute-icon');
    at['12,10'] = el('mute');
    bar.input({ kind: 'down', button: 1, x: 10, y: 10 });
    bar.input({ kind: 'up', button: 1, x: 12, y: 10 });
    expect(clicked).toEqual(['mute']);
    // Pressed on one tile and released on another: nothing.
    at['50,10'] = el('hub');
    bar.input({ kind: 'down', button: 1, x: 10, y: 10 });
    bar.input({ kind: 'up', button: 1, x: 50, y: 10 });
    expect(clicked).toEqual(['mute']);
  });

  it('hit-tests a press where the growing drawer is going: a tile not yet drawn there is clicked', () => {
    const { bar, settled, el, clicked } = rig('notch');
    settled['30,46'] = el('hub');
    bar.openDrawer();
    bar.input({ kind: 'down', button: 1, x: 30, y: 46 });
    bar.input({ kind: 'up', button: 1, x: 30, y: 46 });
    expect(clicked).toEqual(['hub']);
  });

  it('asks for the menu on the right button’s release only, scrolls the menu on the wheel, and ends on cancel', () => {
    const { bar, at, el, events, clicked } = rig('notch');
    at['5,5'] = el('mute');
    bar.input({ kind: 'down', button: 2, x: 5, y: 5 });
    expect(events).toEqual([]);
    bar.input({ kind: 'up', button: 2, x: 5, y: 5 });
    expect(events).toEqual(['menu']);
    expect(clicked).toEqual([]);

    const menu = el('menu')!;
    const scrolled: unknown[] = [];
    menu.scrollBy = ((options: ScrollToOptions) => void scrolled.push(options)) as typeof menu.scrollBy;
    at['7,7'] = menu.firstElementChild;
    bar.input({ kind: 'wheel', button: 0, delta: -240, x: 7, y: 7 });
    expect(scrolled).toEqual([{ top: 80 }]);

    bar.input({ kind: 'down', button: 1, x: 5, y: 5 });
    bar.input({ kind: 'cancel' });
    bar.input({ kind: 'up', button: 1, x: 5, y: 5 });
    expect(clicked).toEqual([]);
  });

  it('highlights the tile under the pointer while the drawer is drawn, until the pointer leaves', () => {
    const { bar, at, el } = rig('notch');
    at['3,3'] = el('mute-icon');
    bar.pointer({ x: 3, y: 3 });
    expect(bar.hotTile).toBeNull();
    bar.openDrawer();
    bar.pointer({ x: 3, y: 3 });
    expect(bar.hotTile).toBe('mute');
    bar.hover(false);
    expect(bar.hotTile).toBeNull();
  });
});

describe('handle gestures', () => {
  // The handle on the left edge at anchor 150: its hover area is [0, 122, 14, 56].
  const press = { kind: 'down', button: 1, x: 4, y: 150 } as const;

  it('a press that travels under 6 pixels toggles the drawer', () => {
    const { bar } = rig('handle');
    bar.input(press);
    bar.pointer({ x: 7, y: 153 });
    bar.input({ kind: 'up', button: 1, x: 7, y: 153 });
    expect(bar.open).toBe(true);
    // Open, the press on the handle is a plain click again: a second one does not start a gesture.
    bar.input(press);
    expect(bar.gestureKind).toBeNull();
  });

  it.each([
    { travel: 27.44, open: false },
    { travel: 28, open: true },
  ])('a pull released at $travel pixels (of 56) leaves the drawer open: $open', ({ travel, open }) => {
    const { bar } = rig('handle');
    bar.input(press);
    bar.pointer({ x: 4 + travel, y: 151 });
    expect(bar.gestureKind).toBe('pull');
    expect(bar.drawn).toBe(true);
    expect(bar.openish).toBe(true);
    bar.input({ kind: 'up', button: 1, x: 4 + travel, y: 151 });
    expect(bar.open).toBe(open);
    expect(bar.pull).toBeNull();
  });

  it('a move reports each position, the last with done; cancelled it restores the saved one', () => {
    const { bar, moves, events } = rig('handle');
    bar.input(press);
    bar.pointer({
      x: 4,
      y: 170,
      sx: 1440,
      sy: 540,
      sw: 1920,
      sh: 1080,
      mon: 'DP-1',
      mr: { x: 0, y: 0, w: 1920, h: 1080 },
    });
    expect(bar.gestureKind).toBe('move');
    bar.input({ kind: 'up', button: 1, x: 4, y: 170 });
    expect(moves).toEqual([
      { edge: 'right', pos: 0.5, monitor: 'DP-1', monitorRect: { x: 0, y: 0, w: 1920, h: 1080 }, done: false },
      { edge: 'right', pos: 0.5, monitor: 'DP-1', monitorRect: { x: 0, y: 0, w: 1920, h: 1080 }, done: true },
    ]);
    expect(bar.open).toBe(false);

    bar.input(press);
    bar.pointer({ x: 4, y: 190, sx: 100, sy: 1075, sw: 1920, sh: 1080, mon: '', mr: null });
    bar.input({ kind: 'cancel' });
    expect(moves.at(-1)).toEqual({ edge: 'bottom', pos: 0.08, monitor: null, monitorRect: null, done: false });
    expect(events).toContain('cancelled');
  });

  it('a move keeps the drawer state through the change of edge it causes', () => {
    const { bar } = rig('handle');
    bar.input(press);
    bar.pointer({ x: 4, y: 170, sx: 10, sy: 500, sw: 1920, sh: 1080 });
    expect(bar.moving).toBe(true);
    bar.layoutChanged();
    expect(bar.gestureKind).toBe('move');
  });
});
