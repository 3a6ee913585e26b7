// The messages the backend has for the user, as the hub's banner shows them: read again on each
// load, and gone at once when the user dismisses one, while the backend records it as read.

import { invokeCommand } from '../bridge';

export interface BackendMessage {
  id: number;
  title?: string;
  body?: string;
  urgent?: boolean;
}

export class BackendMessages {
  messages = $state.raw<BackendMessage[]>([]);
  // Dismissed on this page: a load that was already under way when the user dismissed one must
  // not bring it back before the backend has recorded it as read.
  readonly #dismissed = new Set<number>();

  /** Reads the unread messages; a failed read keeps the ones shown. */
  async load(): Promise<void> {
    try {
      const reply = await invokeCommand('lumo_messages');
      this.messages = (reply?.messages ?? []).filter((m) => !this.#dismissed.has(m.id));
    } catch (error) {
      console.warn('[hub] lumo_messages', error);
    }
  }

  dismiss(message: BackendMessage): void {
    this.#dismissed.add(message.id);
    this.messages = this.messages.filter((m) => m.id !== message.id);
    invokeCommand('lumo_message_read', { id: message.id }).catch(() => {
      // Ignored: the message shows again on a later start if the backend still has it unread.
    });
  }
}
