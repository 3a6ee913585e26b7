import { describe, expect, it } from 'vitest';
import { chatLabel, cutLabel, handlePosition, projectLabel, projectOpenLabel, wantFor } from './barSettings';
import {
  barRects,
  decideGesture,
  drawerPhases,
  kWindowSize,
  menuRect,
  morphRect,
  nearestEdge,
  notchAreas,
  pullFraction,
  shapeOf,
  type Rect,
} from './geometry';

const win = { ...kWindowSize };

describe('the bar in its window', () => {
  it.each([
    {
      shape: 'notch',
      edge: 'top',
      anchor: 150,
      rest: [70, 0, 160, 26],
      hover: [70, 0, 160, 26],
      drawer: [50, 0, 200, 64],
    },
    {
      shape: 'line',
      edge: 'top',
      anchor: 150,
      rest: [120, 0, 60, 4],
      hover: [90, 0, 120, 8],
      drawer: [50, 0, 200, 64],
    },
    // A bar near the window's end: the drawer shifts to stay 8 pixels inside.
    { shape: 'line', edge: 'top', anchor: 20, rest: [-10, 0, 60, 4], hover: [-40, 0, 120, 8], drawer: [8, 0, 200, 64] },
    {
      shape: 'handle',
      edge: 'left',
      anchor: 260,
      rest: [0, 232, 6, 56],
      hover: [0, 232, 14, 56],
      drawer: [0, 179, 40, 162],
    },
    {
      shape: 'handle',
      edge: 'right',
      anchor: 510,
      rest: [294, 482, 6, 56],
      hover: [286, 482, 14, 56],
      drawer: [260, 350, 40, 162],
    },
    {
      shape: 'handle',
      edge: 'bottom',
      anchor: 150,
      rest: [122, 514, 56, 6],
      hover: [122, 506, 56, 14],
      drawer: [50, 456, 200, 64],
    },
  ] as const)('$shape on $edge at $anchor', ({ shape, edge, anchor, rest, hover, drawer }) => {
    const rects = barRects(shape, edge, anchor, win);
    expect(rects.rest).toEqual(rest);
    expect(rects.hover).toEqual(hover);
    expect(rects.drawer).toEqual(drawer);
  });

  it('reports the areas the core hooks: a line at rest catches no click, an open drawer and its menu do', () => {
    const line = barRects('line', 'top', 150, win);
    const menu: Rect = [40, 70, 220, 100];
    expect(notchAreas({ shape: 'line', rects: line, openish: false, drawn: false, menu: null })).toEqual({
      hover: [line.hover],
      hit: [],
      shown: [line.rest],
    });
    const notch = barRects('notch', 'top', 150, win);
    expect(notchAreas({ shape: 'notch', rects: notch, openish: false, drawn: false, menu: null }).hit).toEqual([
      notch.hover,
    ]);
    expect(notchAreas({ shape: 'line', rects: line, openish: true, drawn: true, menu })).toEqual({
      hover: [line.hover, line.drawer, menu],
      hit: [line.drawer, menu],
      shown: [line.drawer, menu],
    });
    // Closing: no longer open-ish but still drawn.
    expect(notchAreas({ shape: 'line', rects: line, openish: false, drawn: true, menu: null }).shown).toEqual([
      line.drawer,
    ]);
  });

  it('puts the chats menu beside a vertical drawer and below or above a horizontal one', () => {
    expect(menuRect('top', [50, 0, 200, 64], win, 100)).toEqual([40, 70, 220, 100]);
    expect(menuRect('bottom', [50, 456, 200, 64], win, 100)).toEqual([40, 350, 220, 100]);
    // Clamped 8 pixels from the window's sides.
    expect(menuRect('top', [8, 0, 200, 64], win, 100)[0]).toBe(8);
    expect(menuRect('left', [0, 300, 40, 162], win, 200)).toEqual([46, 92, 220, 200]);
    expect(menuRect('right', [260, 4, 40, 162], win, 200)).toEqual([34, 8, 220, 200]);
  });

  it('grows the drawer out of the rest shape in two phases', () => {
    expect(drawerPhases(null, true)).toEqual({ width: 1, depth: 1 });
    expect(drawerPhases(null, false)).toEqual({ width: 0, depth: 0 });
    expect(drawerPhases(0.2, false)).toEqual({ width: 0.5, depth: 0 });
    expect(drawerPhases(0.7, false).width).toBe(1);
    expect(drawerPhases(0.7, false).depth).toBeCloseTo(0.5);
    const rects = barRects('handle', 'left', 260, win);
    expect(morphRect('left', win, rects.rest, rects.drawer, { width: 1, depth: 0.5 })).toEqual([0, 179, 23, 162]);
    expect(morphRect('left', win, rects.rest, rects.drawer, { width: 0, depth: 0 })).toEqual(rects.rest);
  });
});

describe('the handle gestures', () => {
  it.each([
    { edge: 'left', dx: 3, dy: 4, kind: null },
    { edge: 'left', dx: 10, dy: 2, kind: 'pull' },
    { edge: 'left', dx: 4, dy: 10, kind: 'move' },
    { edge: 'left', dx: -10, dy: 0, kind: 'move' },
    { edge: 'bottom', dx: 0, dy: -9, kind: 'pull' },
    { edge: 'right', dx: -12, dy: 5, kind: 'pull' },
  ] as const)('on $edge a travel of ($dx, $dy) is $kind', ({ edge, dx, dy, kind }) => {
    expect(decideGesture(edge, dx, dy)).toBe(kind);
  });

  it('pulls by the inward travel over 1.4 drawer depths', () => {
    expect(pullFraction('left', 28, 0)).toBeCloseTo(0.5);
    expect(pullFraction('left', 100, 0)).toBe(1);
    expect(pullFraction('top', 0, -5)).toBe(0);
  });

  it.each([
    { x: 1440, y: 540, edge: 'right', pos: 0.5 },
    { x: 1440, y: 1075, edge: 'bottom', pos: 0.75 },
    { x: 5, y: 1075, edge: 'left', pos: 0.92 },
    { x: 960, y: 2, edge: 'top', pos: 0.5 },
  ])('a handle dropped at ($x, $y) of 1920 by 1080 lands on $edge at $pos', ({ x, y, edge, pos }) => {
    expect(nearestEdge(x, y, 1920, 1080)).toEqual({ edge, pos });
  });
});

describe('the bar settings', () => {
  it('reads the shape and the handle, a bad value giving the default', () => {
    expect(['notch', 'line', 'handle', 'blob', undefined].map(shapeOf)).toEqual([
      'notch',
      'line',
      'handle',
      'line',
      'line',
    ]);
    expect(handlePosition(null)).toEqual({ edge: 'left', pos: 0.34, monitor: null, monitorRect: null });
    expect(handlePosition({ edge: 'up', pos: Number.NaN, monitor: '' })).toEqual({
      edge: 'left',
      pos: 0.34,
      monitor: null,
      monitorRect: null,
    });
    expect(
      handlePosition({ edge: 'right', pos: 0.99, monitor: 'HDMI-1', monitor_rect: { x: 0, y: 0, w: 1920, h: 1080 } }),
    ).toEqual({ edge: 'right', pos: 0.92, monitor: 'HDMI-1', monitorRect: { x: 0, y: 0, w: 1920, h: 1080 } });
    expect(handlePosition({ edge: 'top', pos: 0.01, monitor_rect: { x: 0, y: 0, w: 'wide', h: 1 } })).toMatchObject({
      pos: 0.08,
      monitorRect: null,
    });
  });

  it('asks for the top edge except for the handle, which carries its monitor', () => {
    const handle = handlePosition({
      edge: 'right',
      pos: 0.6,
      monitor: 'DP-2',
      monitor_rect: { x: 1920, y: 0, w: 2560, h: 1440 },
    });
    expect(wantFor('line', handle)).toEqual({
      edge: 'top',
      pos: 0.5,
      w: 300,
      h: 520,
      monitor: null,
      monitor_rect: null,
    });
    expect(wantFor('handle', handle)).toEqual({
      edge: 'right',
      pos: 0.6,
      w: 300,
      h: 520,
      monitor: 'DP-2',
      monitor_rect: { x: 1920, y: 0, w: 2560, h: 1440 },
    });
  });

  it('cuts the labels', () => {
    expect(cutLabel('a'.repeat(23))).toBe(`${'a'.repeat(20)}…`);
    expect(cutLabel('a'.repeat(22))).toBe('a'.repeat(22));
    expect(projectOpenLabel(`/home/u/${'b'.repeat(17)}`)).toBe(`${'b'.repeat(14)}…`);
    expect(projectOpenLabel('/home/u/shop/')).toBe('shop');
    const workspaces = [
      { id: 'main', name: 'main', implicit: true },
      { id: 'w1', name: 'login-fix' },
      { id: 'w2', name: 'x', naming: true },
    ];
    expect(chatLabel('/src/shop', 'w1', workspaces)).toBe('shop · login-fix');
    expect(chatLabel('/src/shop', 'w2', workspaces)).toBe('shop · new chat');
    expect(chatLabel('/src/shop', 'main', workspaces)).toBe('shop · main');
    expect(chatLabel('/src/shop', 'gone', workspaces)).toBe('shop · main');
    expect(projectLabel({ state: 'speak', label: 'Shop checkout refactor x' }, 'shop · main')).toBe(
      'Shop checkout refact…',
    );
    expect(projectLabel({ state: 'wait', label: 'Other' }, 'shop · main')).toBe('shop · main');
  });
});
