// The notch bar's own behaviour: its drawer (closed, opening, open, closing, pulled), hover
// intent, the pointer input the core reports (or, in a browser, the page's own pointer events),
// the handle's gestures and the hot tile. The page hit-tests each report against its own layout.

import {
  decideGesture,
  kDrawnAfterCloseMs,
  kPullOpensAt,
  kShapes,
  nearestEdge,
  pullFraction,
  rectContains,
  type BarRects,
  type Edge,
  type Shape,
} from './geometry';
import type { MonitorRect } from './barSettings';

/** A `notch://input` payload: a button or wheel event at a point of the window. */
export interface NotchInput {
  kind: 'down' | 'up' | 'wheel' | 'cancel' | string;
  button?: number;
  delta?: number;
  x?: number;
  y?: number;
}

/** A `notch://pointer` payload: window pixels, screen pixels and the screen (while a button is held). */
export interface NotchPointer {
  x: number;
  y: number;
  sx?: number;
  sy?: number;
  sw?: number;
  sh?: number;
  mon?: string;
  mr?: MonitorRect | null;
}

/** Where a handle move put the handle; `done` once the button is released. */
export interface HandleMove {
  edge: Edge;
  pos: number;
  monitor: string | null;
  monitorRect: MonitorRect | null;
  done: boolean;
}

export interface BarFacts {
  shape: Shape;
  edge: Edge;
  rects: BarRects;
  screenHidden: boolean;
  quiet: boolean;
}

export interface BarHooks {
  /** The element drawn at a window point. */
  elementAt(x: number, y: number): Element | null;
  /**
   * Ends the bar's running transitions: a press is hit-tested where the bar is going, as the
   * core's areas already are, not where a drawer still growing happens to be drawn.
   */
  settle(): void;
  /** Right button released over the bar. */
  showMenu(): void;
  handleMoved(move: HandleMove): void;
  /** A move ended without a release: the saved position comes back. */
  handleCancelled(): void;
  /** Closing the drawer closes the chats menu. */
  closeMenu(): void;
  drawerOpened(): void;
}

type GestureKind = 'undecided' | 'pull' | 'move';

interface Gesture {
  kind: GestureKind;
  x0: number;
  y0: number;
  last: HandleMove | null;
}

const kLeft = 1;
const kRight = 2;

/** The nearest element of a class (or the element itself), as `closest` finds it. */
function closestOf(element: Element | null, selector: string): HTMLElement | null {
  return (element?.closest(selector) as HTMLElement | null) ?? null;
}

export class BarController {
  open = $state(false);
  drawn = $state(false);
  /** The pull fraction while the drawer is pulled out; null otherwise. */
  pull = $state<number | null>(null);
  gestureKind = $state<GestureKind | null>(null);
  hotTile = $state<string | null>(null);

  readonly #facts: () => BarFacts;
  readonly #hooks: BarHooks;
  #gesture: Gesture | null = null;
  #pressed: Element | null = null;
  #openTimer: ReturnType<typeof setTimeout> | null = null;
  #closeTimer: ReturnType<typeof setTimeout> | null = null;
  #drawnTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(facts: () => BarFacts, hooks: BarHooks) {
    this.#facts = facts;
    this.#hooks = hooks;
  }

  /** The drawer is open, a handle gesture runs, or the drawer is being pulled. */
  get openish(): boolean {
    return this.open || this.gestureKind !== null || this.pull !== null;
  }

  get moving(): boolean {
    return this.gestureKind === 'move';
  }

  /** Opens the drawer now (the chats menu does, and so does hover intent once its delay passed). */
  openDrawer(): void {
    this.#cancelIntent();
    if (this.#drawnTimer) clearTimeout(this.#drawnTimer);
    this.#drawnTimer = null;
    this.drawn = true;
    if (this.open) return;
    this.open = true;
    this.#hooks.drawerOpened();
  }

  /** Closes the drawer; it stays drawn while it closes. */
  closeDrawer(): void {
    this.#cancelIntent();
    this.#hooks.closeMenu();
    if (!this.open && !this.drawn) return;
    this.open = false;
    if (this.#drawnTimer) clearTimeout(this.#drawnTimer);
    this.#drawnTimer = setTimeout(() => {
      this.#drawnTimer = null;
      if (!this.open && this.pull === null) this.drawn = false;
    }, kDrawnAfterCloseMs);
  }

  /** A hover report from the core: the pointer entered or left the bar's areas. */
  hover(inside: boolean): void {
    const facts = this.#facts();
    const spec = kShapes[facts.shape];
    if (!inside) this.hotTile = null;
    if (inside) {
      this.#clearClose();
      if (facts.screenHidden) return;
      if (facts.quiet && !this.open && this.gestureKind === null) return;
      if (this.open || this.#openTimer) return;
      this.#openTimer = setTimeout(() => {
        this.#openTimer = null;
        this.openDrawer();
      }, spec.openDelayMs);
      return;
    }
    if (this.#gesture) return;
    this.#clearOpen();
    if (!this.open || this.#closeTimer) return;
    this.#closeTimer = setTimeout(() => {
      this.#closeTimer = null;
      this.closeDrawer();
    }, spec.closeDelayMs);
  }

  /** The shape or the edge changed: the drawer closes, unless the handle is being moved. */
  layoutChanged(): void {
    if (this.moving) return;
    this.closeDrawer();
  }

  /** The screen became hidden (a full-screen window): any gesture ends and the drawer closes. */
  screenHidden(): void {
    this.#endGesture(false);
    this.closeDrawer();
  }

  /** A pointer report while hovering: the hot tile, and the handle's gesture. */
  pointer(report: NotchPointer): void {
    if (this.drawn) {
      const tile = closestOf(this.#hooks.elementAt(report.x, report.y), '.ntile');
      this.hotTile = tile?.dataset.tool ?? null;
    }
    const gesture = this.#gesture;
    if (!gesture) return;
    const { edge } = this.#facts();
    const dx = report.x - gesture.x0;
    const dy = report.y - gesture.y0;
    if (gesture.kind === 'undecided') {
      const kind = decideGesture(edge, dx, dy);
      if (!kind) return;
      gesture.kind = kind;
      this.gestureKind = kind;
      this.#cancelIntent();
      if (kind === 'pull') this.drawn = true;
    }
    if (gesture.kind === 'pull') {
      this.pull = pullFraction(edge, dx, dy);
      return;
    }
    const { edge: to, pos } = nearestEdge(report.sx ?? 0, report.sy ?? 0, report.sw ?? 0, report.sh ?? 0);
    gesture.last = { edge: to, pos, monitor: report.mon || null, monitorRect: report.mr ?? null, done: false };
    this.#hooks.handleMoved(gesture.last);
  }

  /** A `notch://input` report. */
  input(event: NotchInput): void {
    const x = event.x ?? 0;
    const y = event.y ?? 0;
    if (event.kind === 'cancel') {
      this.#endGesture(false);
      this.#pressed = null;
      return;
    }
    if (event.kind === 'wheel') {
      const scroller = closestOf(this.#hooks.elementAt(x, y), '[data-scroll]');
      scroller?.scrollBy({ top: -((event.delta ?? 0) / 120) * 40 });
      return;
    }
    const button = event.button ?? kLeft;
    if (button === kRight) {
      if (event.kind === 'up') this.#hooks.showMenu();
      return;
    }
    if (button !== kLeft) return;
    if (event.kind === 'down' || event.kind === 'up') this.#hooks.settle();
    if (event.kind === 'down') {
      this.#pressed = this.#hooks.elementAt(x, y);
      const facts = this.#facts();
      if (facts.shape === 'handle' && !this.open && rectContains(facts.rects.hover, x, y)) {
        this.#gesture = { kind: 'undecided', x0: x, y0: y, last: null };
        this.gestureKind = 'undecided';
      }
      return;
    }
    if (event.kind !== 'up') return;
    const pressed = this.#pressed;
    this.#pressed = null;
    if (this.#gesture) {
      this.#endGesture(true);
      return;
    }
    const target = this.#hooks.elementAt(x, y);
    if (!pressed || !target) return;
    if (pressed !== target && !pressed.contains(target) && !target.contains(pressed)) return;
    closestOf(target, 'button')?.click();
  }

  dispose(): void {
    this.#cancelIntent();
    if (this.#drawnTimer) clearTimeout(this.#drawnTimer);
    this.#drawnTimer = null;
  }

  /** Ends a gesture: released (`up`) it takes effect; cancelled it leaves things as they were. */
  #endGesture(released: boolean): void {
    const gesture = this.#gesture;
    if (!gesture) return;
    this.#gesture = null;
    this.gestureKind = null;
    const pull = this.pull;
    this.pull = null;
    if (gesture.kind === 'pull') {
      if (released && pull !== null && pull >= kPullOpensAt) this.openDrawer();
      else this.closeDrawer();
    } else if (gesture.kind === 'move') {
      if (released && gesture.last) this.#hooks.handleMoved({ ...gesture.last, done: true });
      else this.#hooks.handleCancelled();
    } else if (released) {
      if (this.open) this.closeDrawer();
      else this.openDrawer();
    }
  }

  #cancelIntent(): void {
    this.#clearOpen();
    this.#clearClose();
  }

  #clearOpen(): void {
    if (this.#openTimer) clearTimeout(this.#openTimer);
    this.#openTimer = null;
  }

  #clearClose(): void {
    if (this.#closeTimer) clearTimeout(this.#closeTimer);
    this.#closeTimer = null;
  }
}
