// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { guardVerdict, installKeyGuard } from './keyGuard';

const none = { ctrlKey: false, altKey: false, shiftKey: false, metaKey: false };

describe('guardVerdict', () => {
  it.each([
    [{ ...none, key: 'q', code: 'KeyQ', ctrlKey: true }, 'quit'],
    [{ ...none, key: 'й', code: 'KeyQ', ctrlKey: true }, 'quit'],
    [{ ...none, key: 'Q', code: 'KeyQ', ctrlKey: true, shiftKey: true }, 'pass'],
    [{ ...none, key: 'q', code: 'KeyQ', ctrlKey: true, altKey: true }, 'pass'],
    [{ ...none, key: 'R', code: 'KeyR', ctrlKey: true, shiftKey: true }, 'block'],
    [{ ...none, key: 'f', code: 'KeyF', ctrlKey: true }, 'block'],
    [{ ...none, key: 'c', code: 'KeyC', ctrlKey: true }, 'pass'],
    [{ ...none, key: 'r', code: 'KeyR', ctrlKey: true, metaKey: true }, 'pass'],
    [{ ...none, key: 'F5', code: 'F5' }, 'block'],
    [{ ...none, key: 'F7', code: 'F7' }, 'block'],
    [{ ...none, key: 'F6', code: 'F6' }, 'pass'],
    [{ ...none, key: 'BrowserBack', code: 'BrowserBack' }, 'block'],
    [{ ...none, key: 'ArrowLeft', code: 'ArrowLeft', altKey: true }, 'block'],
    [{ ...none, key: 'ArrowLeft', code: 'ArrowLeft', altKey: true, ctrlKey: true }, 'pass'],
    [{ ...none, key: 'ArrowLeft', code: 'ArrowLeft' }, 'pass'],
  ])('%o: %s', (event, verdict) => {
    expect(guardVerdict(event)).toBe(verdict);
  });
});

describe('installKeyGuard', () => {
  function press(init: KeyboardEventInit) {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    document.body.dispatchEvent(event);
    return event;
  }

  it('quits on Ctrl+Q and cancels the blocked keys, after the views had their say', () => {
    const quit = vi.fn();
    const uninstall = installKeyGuard(window, quit);
    // A view's handler added after the guard still runs before it and may take Ctrl+Q itself.
    let viewTakesIt = false;
    const view = (e: KeyboardEvent) => {
      if (viewTakesIt) e.preventDefault();
    };
    window.addEventListener('keydown', view);
    try {
      expect(press({ key: 'q', code: 'KeyQ', ctrlKey: true }).defaultPrevented).toBe(true);
      expect(quit).toHaveBeenCalledTimes(1);
      viewTakesIt = true;
      press({ key: 'q', code: 'KeyQ', ctrlKey: true });
      expect(quit).toHaveBeenCalledTimes(1);
      viewTakesIt = false;
      expect(press({ key: 'F5', code: 'F5' }).defaultPrevented).toBe(true);
      expect(press({ key: 'Q', code: 'KeyQ', ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(false);
      expect(quit).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener('keydown', view);
      uninstall();
    }
  });
});
