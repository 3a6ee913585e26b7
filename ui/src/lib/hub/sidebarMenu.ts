// The row menu of the hub's left column: what it is open on, and the rule that keeps a press on a
// row's "More actions" button from opening again the menu that press just closed.

import type { Session, Workspace } from './records';

/** Where a menu opens: at the pointer, or below a button's right edge (`button`). */
export interface MenuAnchor {
  x: number;
  y: number;
  /** `x` is the button's right edge and `y` its bottom. */
  button?: boolean;
}

export interface RowMenu {
  /** The row: "project:", "chat:" or "ws:" with its folder and id. */
  key: string;
  folder: string;
  at: MenuAnchor;
  chat?: Session;
  ws?: Workspace;
  /** A workspace row's latest chat. */
  latest?: Session;
  project?: true;
  archived?: true;
}

const kReopenGuardMs = 400;

/**
 * Remembers the row whose menu a press outside it closed: an open on that row within 400 ms is
 * the same press's click on the row's own button, and is ignored.
 */
export class MenuReopenGuard {
  #closed: { key: string; at: number } | null = null;

  closed(key: string, at: number): void {
    this.#closed = { key, at };
  }

  mayOpen(key: string, at: number): boolean {
    const last = this.#closed;
    return !last || last.key !== key || at - last.at >= kReopenGuardMs;
  }
}
