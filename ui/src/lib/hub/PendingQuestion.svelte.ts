// The open chat's question that waits on the user while its window is put aside: read from the
// core whenever the chat changes or a card comes or goes, and brought back on screen on request.

import { invokeCommand, pageAddress } from '../bridge';
import { showNotice } from './notices';

/** A chat's waiting question as `ask_pending_for` gives it. */
export interface PendingAsk {
  sid: string;
  ask_id: number;
  question: string;
  count: number;
  /** True unless the question window shows this card now. */
  hidden: boolean;
}

/** The card's heading: the count of the chat's questions follows when there is more than one. */
export function pendingTitle(pending: PendingAsk): string {
  return pending.count > 1 ? `Waiting for your answer · ${pending.count} questions` : 'Waiting for your answer';
}

/** The name of the browser tab that shows the question window's page. */
export const kAskTab = 'lumo-ask';

export class PendingQuestion {
  /** The waiting question of the chat last read, or null. */
  pending = $state.raw<PendingAsk | null>(null);
  #sid: string | null = null;
  #reads = 0;

  /** The card to show: only while the question window does not show it. */
  get shown(): PendingAsk | null {
    return this.pending?.hidden ? this.pending : null;
  }

  /** Reads the chat's waiting question; an answer for a chat left meanwhile is dropped. */
  async load(sid: string | null): Promise<void> {
    const read = ++this.#reads;
    this.#sid = sid;
    if (!sid) {
      this.pending = null;
      return;
    }
    try {
      const pending = await invokeCommand('ask_pending_for', { sid });
      if (read === this.#reads) this.pending = pending;
    } catch (error) {
      console.warn('[hub] ask_pending_for', error);
      if (read === this.#reads) this.pending = null;
    }
  }

  /** Reads again when an event may have changed the open chat's question. */
  reload(): Promise<void> {
    return this.load(this.#sid);
  }

  /**
   * Shows the question again. A desktop window comes forward by itself; in a browser the page of
   * the question window is opened in its own tab, or that tab brought back (the desktop shell
   * ignores the request).
   */
  async answer(
    open: (url: string, target: string) => unknown = (url, target) => window.open(url, target),
  ): Promise<void> {
    const sid = this.#sid;
    if (!sid) return;
    const address = pageAddress('ask');
    if (address) open(address, kAskTab);
    try {
      await invokeCommand('ask_reopen', { sid });
    } catch (error) {
      showNotice(error);
    }
    await this.reload();
  }
}
