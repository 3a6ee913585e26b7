// The notch bar's geometry: its three shapes, the edge it sits on, the rest, hover and drawer
// rectangles inside its window, the areas it reports to the core, where the chats menu stands,
// and the handle's gestures (pull the drawer out, or move the handle to another edge).

export type Shape = 'notch' | 'line' | 'handle';
export type Edge = 'top' | 'bottom' | 'left' | 'right';
/** [x, y, w, h] in logical pixels, relative to the window. */
export type Rect = [number, number, number, number];

export interface ShapeSpec {
  restLength: number;
  restDepth: number;
  hoverLength: number;
  hoverDepth: number;
  radius: number;
  openDelayMs: number;
  closeDelayMs: number;
}

export const kShapes: Readonly<Record<Shape, ShapeSpec>> = {
  notch: {
    restLength: 160,
    restDepth: 26,
    hoverLength: 160,
    hoverDepth: 26,
    radius: 13,
    openDelayMs: 260,
    closeDelayMs: 140,
  },
  line: {
    restLength: 60,
    restDepth: 4,
    hoverLength: 120,
    hoverDepth: 8,
    radius: 3,
    openDelayMs: 400,
    closeDelayMs: 400,
  },
  handle: {
    restLength: 56,
    restDepth: 6,
    hoverLength: 56,
    hoverDepth: 14,
    radius: 3,
    openDelayMs: 400,
    closeDelayMs: 400,
  },
};

/** The window size the bar asks the core for, on every edge. */
export const kWindowSize = { w: 300, h: 520 } as const;
/** Where the bar stands before the core has placed it. */
export const kDefaultAnchor = 150;
/** How long a closing drawer stays drawn: the 340 ms close animation and 20 more. */
export const kDrawnAfterCloseMs = 360;
export const kMenuWidth = 220;
export const kMenuGap = 6;
export const kMenuMaxHeight = 420;
/** Travel below which a press on the handle is still a click. */
export const kGestureSlop = 6;
/** A pull released at or past this fraction opens the drawer. */
export const kPullOpensAt = 0.5;

const kEdges: readonly Edge[] = ['top', 'bottom', 'left', 'right'];

/** The shape setting; anything unknown reads as `line`. */
export function shapeOf(value: unknown): Shape {
  return value === 'notch' || value === 'handle' ? value : 'line';
}

export function edgeOf(value: unknown): Edge | null {
  return kEdges.find((edge) => edge === value) ?? null;
}

export function isVertical(edge: Edge): boolean {
  return edge === 'left' || edge === 'right';
}

/** The unit direction from the edge into the screen. */
export function inward(edge: Edge): [number, number] {
  switch (edge) {
    case 'top':
      return [0, 1];
    case 'bottom':
      return [0, -1];
    case 'left':
      return [1, 0];
    case 'right':
      return [-1, 0];
  }
}

export function drawerSize(edge: Edge): { across: number; depth: number } {
  return isVertical(edge) ? { across: 162, depth: 40 } : { across: 200, depth: 64 };
}

export interface WindowSize {
  w: number;
  h: number;
}

/** A band of length `length` and depth `depth` against the edge, starting at `start` along it. */
export function band(edge: Edge, win: WindowSize, start: number, length: number, depth: number): Rect {
  switch (edge) {
    case 'top':
      return [start, 0, length, depth];
    case 'bottom':
      return [start, win.h - depth, length, depth];
    case 'left':
      return [0, start, depth, length];
    case 'right':
      return [win.w - depth, start, depth, length];
  }
}

export interface BarRects {
  rest: Rect;
  hover: Rect;
  drawer: Rect;
  /** How far the drawer's centre moved from the anchor to stay inside the window. */
  shift: number;
}

export function barRects(shape: Shape, edge: Edge, anchor: number, win: WindowSize): BarRects {
  const spec = kShapes[shape];
  const extent = isVertical(edge) ? win.h : win.w;
  const { across, depth } = drawerSize(edge);
  const low = across / 2 + 8;
  const high = Math.max(low, extent - across / 2 - 8);
  const shift = Math.min(high, Math.max(low, anchor)) - anchor;
  return {
    rest: band(edge, win, anchor - spec.restLength / 2, spec.restLength, spec.restDepth),
    hover: band(edge, win, anchor - spec.hoverLength / 2, spec.hoverLength, spec.hoverDepth),
    drawer: band(edge, win, anchor + shift - across / 2, across, depth),
    shift,
  };
}

export interface Areas {
  hover: Rect[];
  hit: Rect[];
  shown: Rect[];
}

export interface AreaInputs {
  shape: Shape;
  rects: BarRects;
  /** The drawer is open, a handle gesture runs, or the drawer is being pulled. */
  openish: boolean;
  /** The drawer is drawn (open, closing, or pulled). */
  drawn: boolean;
  /** The chats menu's measured rectangle while it is open. */
  menu: Rect | null;
}

/** The areas the core hooks the pointer over: where it hovers, where clicks belong, what shows. */
export function notchAreas({ shape, rects, openish, drawn, menu }: AreaInputs): Areas {
  const withMenu = (list: Rect[]) => (menu ? [...list, menu] : list);
  const shown = withMenu([drawn ? rects.drawer : rects.rest]);
  if (openish) return { hover: withMenu([rects.hover, rects.drawer]), hit: withMenu([rects.drawer]), shown };
  // The line is never clickable at rest: clicks pass through it to what lies below.
  return { hover: [rects.hover], hit: shape === 'line' ? [] : [rects.hover], shown };
}

export function rectContains([x, y, w, h]: Rect, px: number, py: number): boolean {
  return x <= px && px < x + w && y <= py && py < y + h;
}

/** The chats menu's rectangle beside (vertical edge) or above/below (horizontal edge) the drawer. */
export function menuRect(edge: Edge, drawer: Rect, win: WindowSize, height: number): Rect {
  const [dx, dy, dw, dh] = drawer;
  if (isVertical(edge)) {
    const x = edge === 'left' ? dx + dw + kMenuGap : dx - kMenuGap - kMenuWidth;
    const y = Math.max(8, Math.min(dy, win.h - 8 - kMenuMaxHeight));
    return [x, y, kMenuWidth, height];
  }
  const centred = dx + dw / 2 - kMenuWidth / 2;
  const x = Math.max(8, Math.min(centred, win.w - 8 - kMenuWidth));
  const y = edge === 'top' ? dy + dh + kMenuGap : dy - kMenuGap - height;
  return [x, y, kMenuWidth, height];
}

/** What a press on the handle turns into once it travelled: pulling the drawer out, or a move. */
export function decideGesture(edge: Edge, dx: number, dy: number): 'pull' | 'move' | null {
  if (Math.hypot(dx, dy) < kGestureSlop) return null;
  const [ex, ey] = inward(edge);
  const depth = dx * ex + dy * ey;
  const across = Math.abs(dx * ey) + Math.abs(dy * ex);
  return depth > across ? 'pull' : 'move';
}

/** How far the drawer is pulled out, 0 to 1. */
export function pullFraction(edge: Edge, dx: number, dy: number): number {
  const [ex, ey] = inward(edge);
  const depth = dx * ex + dy * ey;
  return Math.min(1, Math.max(0, depth / (drawerSize(edge).depth * 1.4)));
}

/** The drawer's growth out of the rest shape: first along the edge, then away from it. */
export function drawerPhases(pull: number | null, open: boolean): { width: number; depth: number } {
  if (pull === null) return open ? { width: 1, depth: 1 } : { width: 0, depth: 0 };
  return { width: Math.min(1, pull / 0.4), depth: Math.max(0, (pull - 0.4) / 0.6) };
}

export function clampHandlePos(pos: number): number {
  return Math.min(0.92, Math.max(0.08, pos));
}

/** The screen edge nearest to a point, and the position along it (ties go left, right, top, bottom). */
export function nearestEdge(sx: number, sy: number, sw: number, sh: number): { edge: Edge; pos: number } {
  const distances: [Edge, number][] = [
    ['left', sx],
    ['right', sw - sx],
    ['top', sy],
    ['bottom', sh - sy],
  ];
  let best = distances[0]!;
  for (const candidate of distances) if (candidate[1] < best[1]) best = candidate;
  const edge = best[0];
  const pos = isVertical(edge) ? sy / Math.max(1, sh) : sx / Math.max(1, sw);
  return { edge, pos: clampHandlePos(pos) };
}

function lerp(from: number, to: number, t: number): number {
  return from + (to - from) * t;
}

/**
 * The drawn shape between rest and drawer: its length along the edge (and its centre) grows with
 * the width phase, its depth away from the edge with the depth phase.
 */
export function morphRect(
  edge: Edge,
  win: WindowSize,
  rest: Rect,
  drawer: Rect,
  phases: { width: number; depth: number },
): Rect {
  const vertical = isVertical(edge);
  const [rs, rl, rd] = vertical ? [rest[1], rest[3], rest[2]] : [rest[0], rest[2], rest[3]];
  const [ds, dl, dd] = vertical ? [drawer[1], drawer[3], drawer[2]] : [drawer[0], drawer[2], drawer[3]];
  const start = lerp(rs, ds, phases.width);
  const length = lerp(rl, dl, phases.width);
  const depth = lerp(rd, dd, phases.depth);
  return band(edge, win, start, length, depth);
}
