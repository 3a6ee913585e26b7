// Pointer forwarding for the floating windows (tasks board, progress panel). They never get real
// presses: the core's mouse hook catches them and sends `float://input` events, which this turns
// into ordinary pointer and mouse events for the views, or into a window move or resize that the
// core carries out while the button is held.

/** The attribute that marks a window's drag region: "deep", "true" (or empty) or "false". */
export const kDragRegionAttr = 'data-drag-region';

export interface FloatInput {
  kind: string;
  x: number;
  y: number;
  sx: number;
  sy: number;
  button: number;
  id: number;
}

const kInteractiveTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
const kInteractiveRoles = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);

function isInteractive(element: Element): boolean {
  if (kInteractiveTags.has(element.tagName.toUpperCase())) return true;
  if ((element as HTMLElement).isContentEditable) return true;
  const tabIndex = element.getAttribute('tabindex');
  if (tabIndex !== null && tabIndex.trim() !== '-1') return true;
  const role = element.getAttribute('role');
  return role !== null && kInteractiveRoles.has(role.trim().toLowerCase());
}

/** Whether a press on `pressed` lands in a drag region of the window. */
export function inDragRegion(pressed: Element): boolean {
  for (let element: Element | null = pressed; element; element = element.parentElement) {
    const value = element.getAttribute(kDragRegionAttr);
    if (value === null) {
      if (isInteractive(element)) return false;
      continue;
    }
    if (value === 'deep') return true;
    if (value === 'false') return false;
    if (value === '' || value === 'true') return element === pressed;
    // Any other value marks nothing; the walk goes on as for an unmarked element.
    if (isInteractive(element)) return false;
  }
  return false;
}

/** The buttons mask bit of a mouse-event button number. */
export function buttonBit(button: number): number {
  switch (button) {
    case 0:
      return 1;
    case 1:
      return 4;
    case 2:
      return 2;
    case 3:
      return 8;
    case 4:
      return 16;
    default:
      return 0;
  }
}

const kMultiClickMs = 500;
const kMultiClickPx = 4;

/** Counts clicks: a press of the same button soon after and near the previous one adds one. */
export class ClickCounter {
  #last: { button: number; at: number; x: number; y: number; count: number } | null = null;

  press(button: number, at: number, x: number, y: number): number {
    const last = this.#last;
    const count =
      last &&
      last.button === button &&
      at - last.at <= kMultiClickMs &&
      Math.abs(x - last.x) <= kMultiClickPx &&
      Math.abs(y - last.y) <= kMultiClickPx
        ? last.count + 1
        : 1;
    this.#last = { button, at, x, y, count };
    return count;
  }
}

/** The pair a `data-float-resize` ("dx,dy") or `data-float-min` ("w,h") attribute holds. */
function readPair(text: string | null): [number, number] {
  const [a, b] = (text ?? '').split(',').map((part) => Number(part.trim()));
  return [Number.isFinite(a) ? a! : 0, Number.isFinite(b) ? b! : 0];
}

export interface FloatPointerDeps {
  /** The element at window pixel (x, y), or null. */
  hitTest(x: number, y: number): Element | null;
  startMove(id: number): Promise<unknown>;
  startResize(args: { id: number; dx: number; dy: number; minW: number; minH: number }): Promise<unknown>;
  now(): number;
}

interface Press {
  gesture: boolean;
  firstButton: number;
  buttons: number;
  pressed: Element;
  count: number;
}

function nearestCommonAncestor(a: Element, b: Element): Element {
  for (let element: Element | null = a; element; element = element.parentElement) {
    if (element.contains(b)) return element;
  }
  return a.ownerDocument.body;
}

/**
 * Turns `float://input` events into DOM events on `doc`. Returns the handler for the events and
 * the function that undoes the set-up.
 */
export function forwardFloatPointer(
  doc: Document,
  deps: FloatPointerDeps,
): {
  handle(input: FloatInput): void;
  dispose(): void;
} {
  const view = doc.defaultView!;
  const clicks = new ClickCounter();
  let press: Press | null = null;
  let captured: Element | null = null;

  const init = (input: FloatInput, buttons: number, extra: MouseEventInit = {}): PointerEventInit => ({
    bubbles: true,
    cancelable: true,
    composed: true,
    view,
    clientX: input.x,
    clientY: input.y,
    screenX: input.sx,
    screenY: input.sy,
    button: input.button,
    buttons,
    pointerId: 1,
    pointerType: 'mouse',
    isPrimary: true,
    ...extra,
  });
  const under = (input: FloatInput): Element => deps.hitTest(input.x, input.y) ?? doc.body;
  const pointer = (target: Element, type: string, input: FloatInput, buttons: number, cancelable = true) =>
    target.dispatchEvent(new view.PointerEvent(type, { ...init(input, buttons), cancelable }));
  const mouse = (target: Element, type: string, input: FloatInput, buttons: number, detail = 0) =>
    target.dispatchEvent(new view.MouseEvent(type, { ...init(input, buttons), detail }));

  // While a forwarded press is active, pointer capture for its pointer is recorded, not performed:
  // the real pointer is not held down on this window, so the browser would refuse it.
  const proto = view.Element.prototype;
  const realSet = proto.setPointerCapture;
  const realRelease = proto.releasePointerCapture;
  const realHas = proto.hasPointerCapture;
  proto.setPointerCapture = function (this: Element, pointerId: number) {
    if (press && pointerId === 1) captured = this;
    else realSet.call(this, pointerId);
  };
  proto.releasePointerCapture = function (this: Element, pointerId: number) {
    if (press && pointerId === 1) {
      if (captured === this) captured = null;
    } else realRelease.call(this, pointerId);
  };
  proto.hasPointerCapture = function (this: Element, pointerId: number) {
    if (press && pointerId === 1) return captured === this;
    return realHas.call(this, pointerId);
  };

  // The window's own moves would contradict the forwarded ones while a press is active.
  const stopTrusted = (event: Event) => {
    if (press && event.isTrusted) event.stopImmediatePropagation();
  };
  view.addEventListener('pointermove', stopTrusted, true);
  view.addEventListener('mousemove', stopTrusted, true);

  const down = (input: FloatInput) => {
    const bit = buttonBit(input.button);
    if (press) {
      press.buttons |= bit;
      if (press.gesture) return;
      const target = captured ?? under(input);
      pointer(target, 'pointermove', input, press.buttons);
      mouse(target, 'mousedown', input, press.buttons, clicks.press(input.button, deps.now(), input.x, input.y));
      return;
    }
    const target = under(input);
    const count = clicks.press(input.button, deps.now(), input.x, input.y);
    if (input.button === 0) {
      const grip = target.closest('[data-float-resize]');
      if (grip) {
        const [dx, dy] = readPair(grip.getAttribute('data-float-resize'));
        const [minW, minH] = readPair(grip.getAttribute('data-float-min'));
        press = { gesture: true, firstButton: 0, buttons: bit, pressed: target, count };
        deps
          .startResize({
            id: input.id || 0,
            dx: dx > 0 ? 1 : 0,
            dy: dy > 0 ? 1 : 0,
            minW: Math.max(0, minW),
            minH: Math.max(0, minH),
          })
          .catch(() => {});
        return;
      }
      if (inDragRegion(target)) {
        press = { gesture: true, firstButton: 0, buttons: bit, pressed: target, count };
        deps.startMove(input.id || 0).catch(() => {});
        return;
      }
    }
    press = { gesture: false, firstButton: input.button, buttons: bit, pressed: target, count };
    captured = null;
    if (pointer(target, 'pointerdown', input, bit)) mouse(target, 'mousedown', input, bit, count);
  };

  const move = (input: FloatInput) => {
    if (!press || press.gesture) return;
    const target = captured ?? under(input);
    pointer(target, 'pointermove', input, press.buttons);
    mouse(target, 'mousemove', input, press.buttons);
  };

  const up = (input: FloatInput) => {
    if (!press) return;
    const current = press;
    current.buttons &= ~buttonBit(input.button);
    if (current.gesture) {
      if (current.buttons === 0) press = null;
      return;
    }
    const target = captured ?? under(input);
    if (current.buttons !== 0) {
      mouse(target, 'mouseup', input, current.buttons);
      return;
    }
    pointer(target, 'pointerup', input, 0);
    mouse(target, 'mouseup', input, 0, current.count);
    press = null;
    captured = null;
    if (input.button !== current.firstButton) return;
    const clickTarget = nearestCommonAncestor(current.pressed, under(input));
    if (input.button === 0) {
      mouse(clickTarget, 'click', input, 0, current.count);
      if (current.count === 2) mouse(clickTarget, 'dblclick', input, 0, 2);
    } else if (input.button === 2) {
      mouse(clickTarget, 'contextmenu', input, 0, current.count);
    } else if (input.button === 1) {
      mouse(clickTarget, 'auxclick', input, 0, current.count);
    }
  };

  const cancel = (input: FloatInput) => {
    if (!press) return;
    const current = press;
    const target = captured ?? current.pressed;
    press = null;
    captured = null;
    if (!current.gesture) pointer(target, 'pointercancel', input, 0, false);
  };

  return {
    handle(input: FloatInput) {
      switch (input.kind) {
        case 'down':
          return down(input);
        case 'move':
          return move(input);
        case 'up':
          return up(input);
        default:
          return cancel(input);
      }
    },
    dispose() {
      proto.setPointerCapture = realSet;
      proto.releasePointerCapture = realRelease;
      proto.hasPointerCapture = realHas;
      view.removeEventListener('pointermove', stopTrusted, true);
      view.removeEventListener('mousemove', stopTrusted, true);
    },
  };
}
