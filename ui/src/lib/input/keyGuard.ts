// The browser-key guard of every window: the web view's own shortcuts (reload, print, find, back
// and forward, ...) never act, and Ctrl+Q asks the core to quit.

import { isPrimaryModifier, keyLetter, type KeyLike } from './keys';

const kBlockedKeys = new Set(['F5', 'F3', 'F7', 'BrowserBack', 'BrowserForward', 'BrowserRefresh']);
const kBlockedCtrlLetters = new Set(['r', 'p', 'f', 'g', 'h', 'j', 'u', 'n', 'o', 's']);

export type GuardVerdict = 'quit' | 'block' | 'pass';

export function guardVerdict(event: KeyLike): GuardVerdict {
  const letter = keyLetter(event);
  if (isPrimaryModifier(event) && !event.shiftKey && letter === 'q') return 'quit';
  if (kBlockedKeys.has(event.key)) return 'block';
  if (event.altKey && !event.ctrlKey && !event.metaKey && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
    return 'block';
  }
  if (isPrimaryModifier(event) && letter !== null && kBlockedCtrlLetters.has(letter)) return 'block';
  return 'pass';
}

/**
 * Installs the guard on a window. Its key-down handler runs after every other handler of the page:
 * before each key-down it moves itself to the end of the window's handlers, so a view that handles
 * a key first (and cancels it) keeps Ctrl+Q from quitting.
 */
export function installKeyGuard(target: Window, quit: () => void): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    const verdict = guardVerdict(event);
    if (verdict === 'pass') return;
    if (verdict === 'quit' && !event.defaultPrevented) quit();
    event.preventDefault();
  };
  const moveToEnd = () => {
    target.removeEventListener('keydown', onKeyDown);
    target.addEventListener('keydown', onKeyDown);
  };
  target.addEventListener('keydown', moveToEnd, { capture: true });
  target.addEventListener('keydown', onKeyDown);
  return () => {
    target.removeEventListener('keydown', moveToEnd, { capture: true });
    target.removeEventListener('keydown', onKeyDown);
  };
}
