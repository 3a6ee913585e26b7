// The messages the backend has for the user, as the hub's banner shows them: read again on each
// load, and gone at once when the user dismisses one, while the backend records it as read.

import { invokeCommand } from '../bridge';

export interface BackendMessage {
  id: number;
  title?: string;
  body?: string;
  urgent?: boolean;
}

/**
 * The messages of a `lumo_messages` answer, as the banner can show them: entries with a numeric
 * id, the first of each id (the banner is keyed by it), title and body as texts; null when the
 * answer holds no list.
 */
export function messagesOf(reply: unknown): BackendMessage[] | null {
  const list = (reply as { messages?: unknown } | null)?.messages ?? [];
  if (!Array.isArray(list)) return null;
  const seen = new Set<number>();
  const messages: BackendMessage[] = [];
  for (const entry of list as unknown[]) {
    if (typeof entry !== 'object' || entry === null) continue;
    const raw = entry as Record<string, unknown>;
    if (typeof raw.id !== 'number' || seen.has(raw.id)) continue;
    seen.add(raw.id);
    messages.push({
      id: raw.id,
      title: typeof raw.title === 'string' ? raw.title : '',
      body: typeof raw.body === 'string' ? raw.body : '',
      urgent: raw.urgent === true,
    });
  }
  return messages;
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
      const list = messagesOf(reply);
      if (list === null) {
        console.warn('[hub] lumo_messages: the answer holds no list of messages');
        return;
      }
      this.messages = list.filter((m) => !this.#dismissed.has(m.id));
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
