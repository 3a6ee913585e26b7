// Toast notices: short messages that float over the hub and its settings. Any view adds one with a
// single call; the list keeps the three newest.

import { errorText } from '../foundation/errors';

export type NoticeKind = 'error' | 'info';

export interface NoticeAction {
  label: string;
  run: () => void;
  /** The action's name for analytics. */
  what: string;
}

export interface Notice {
  id: number;
  text: string;
  kind: NoticeKind;
  action?: NoticeAction;
  /** A notice of a state that lasts: it stays until closed, and newer notices never push it out. */
  lasting?: boolean;
}

type Listener = (notices: readonly Notice[]) => void;

const kKept = 3;

/** The text a notice shows: the message without leading "Error: ", or a fallback when empty. */
export function noticeText(text: unknown): string {
  return errorText(text).trim() || 'Something went wrong.';
}

/** The notices of one window: the three newest, and every lasting one. */
export class NoticeList {
  #notices: Notice[] = [];
  #nextId = 1;
  #listeners = new Set<Listener>();

  show(text: unknown, kind: NoticeKind = 'error', action?: NoticeAction, lasting = false): number {
    const id = this.#nextId++;
    const notice: Notice = { id, text: noticeText(text), kind };
    if (action) notice.action = action;
    if (lasting) notice.lasting = true;
    const all = [...this.#notices, notice];
    const passing = all.filter((n) => !n.lasting);
    const dropped = new Set(passing.slice(0, Math.max(0, passing.length - kKept)).map((n) => n.id));
    this.#notices = all.filter((n) => !dropped.has(n.id));
    this.#notify();
    return id;
  }

  dismiss(id: number): void {
    const kept = this.#notices.filter((n) => n.id !== id);
    if (kept.length === this.#notices.length) return;
    this.#notices = kept;
    this.#notify();
  }

  /** Calls `listener` at once and on every change; answers the function that unsubscribes. */
  subscribe(listener: Listener): () => void {
    this.#listeners.add(listener);
    listener(this.#notices);
    return () => this.#listeners.delete(listener);
  }

  get notices(): readonly Notice[] {
    return this.#notices;
  }

  #notify(): void {
    for (const listener of this.#listeners) listener(this.#notices);
  }
}

/** The page's notice list: the hub and its settings view share it; the other windows' pages show it too. */
export const pageNotices = new NoticeList();

export function showNotice(text: unknown, kind: NoticeKind = 'error', action?: NoticeAction, lasting = false): number {
  return pageNotices.show(text, kind, action, lasting);
}

export function dismissNotice(id: number): void {
  pageNotices.dismiss(id);
}

export function subscribeNotices(listener: Listener): () => void {
  return pageNotices.subscribe(listener);
}

/** How long a notice stays once shown, unless the pointer rests on the list. */
export const kNoticeLifeMs = 8000;

/**
 * The disappearing timers of the shown notices: each notice gets one when it first shows; resting
 * the pointer on the list cancels them all, and leaving gives every shown notice a new one.
 */
export class NoticeTimers {
  #timers = new Map<number, ReturnType<typeof setTimeout>>();
  #paused = false;
  #expire: (id: number) => void;

  constructor(expire: (id: number) => void) {
    this.#expire = expire;
  }

  /** Follows the list: starts timers for new notices and cancels those of notices that left. */
  sync(ids: readonly number[]): void {
    for (const [id, timer] of this.#timers) {
      if (!ids.includes(id)) {
        clearTimeout(timer);
        this.#timers.delete(id);
      }
    }
    if (this.#paused) {
      for (const id of ids) if (!this.#timers.has(id)) this.#timers.set(id, undefined as never);
      return;
    }
    for (const id of ids) if (!this.#timers.has(id)) this.#start(id);
  }

  pause(): void {
    this.#paused = true;
    for (const [id, timer] of this.#timers) {
      clearTimeout(timer);
      this.#timers.set(id, undefined as never);
    }
  }

  resume(): void {
    this.#paused = false;
    for (const id of [...this.#timers.keys()]) this.#start(id);
  }

  dispose(): void {
    for (const timer of this.#timers.values()) clearTimeout(timer);
    this.#timers.clear();
  }

  #start(id: number): void {
    clearTimeout(this.#timers.get(id));
    this.#timers.set(
      id,
      setTimeout(() => {
        this.#timers.delete(id);
        this.#expire(id);
      }, kNoticeLifeMs),
    );
  }
}
