// The web-link menu: where it opens (kept inside the window) and what it offers for an address.

import { mailAddress } from './webLinks';

export const kLinkMenuWidth = 200;
export const kLinkMenuHeight = 84;
const kMargin = 4;

/** The menu's top-left corner for a press at (x, y), kept 4 px inside a window of the given size. */
export function linkMenuPlace(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return {
    x: Math.max(kMargin, Math.min(x, width - kLinkMenuWidth - kMargin)),
    y: Math.max(kMargin, Math.min(y, height - kLinkMenuHeight - kMargin)),
  };
}

/** The menu's items and what copying puts on the clipboard: a mail address alone, decoded. */
export function linkMenuItems(url: string): { open: string; copy: string; copied: string; text: string } {
  const address = mailAddress(url);
  if (address !== null)
    return { open: 'Write email', copy: 'Copy email address', copied: 'Email address copied', text: address };
  return { open: 'Open link', copy: 'Copy link', copied: 'Link copied', text: url };
}

/**
 * Whether a press outside a menu may close it: the right-click that opened the menu is still on
 * its way through the page when the menu shows, and reaches the window's listeners after it; only
 * a later press counts.
 */
export class OutsidePress {
  #armed = false;
  readonly #timer = setTimeout(() => (this.#armed = true), 0);

  get armed(): boolean {
    return this.#armed;
  }

  stop(): void {
    clearTimeout(this.#timer);
  }
}
