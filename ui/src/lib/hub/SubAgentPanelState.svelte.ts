// The sub-agent panel over the chat view: whether it shows, for which chat, which sub-agent is
// chosen and which of its turn groups the user opened or closed. It belongs to the chat it was
// opened in: another chat shows its transcript. Messages to a sub-agent go through the main chat.

import { trackUiAction } from '../foundation/analytics';
import { messageForSubAgent, stopSubAgentMessage } from './subAgentPanel';
import type { SubAgent } from './subAgents';

export interface SubAgentPanelHost {
  /** The open chat. */
  sid(): string | null;
  /** Sends a message to the open chat. */
  send(text: string): Promise<void>;
}

export class SubAgentPanelState {
  #open = $state.raw<{ sid: string; id: string | null } | null>(null);
  /** The groups the user opened (true) or closed (false), by key. */
  opened = $state.raw<Record<string, boolean>>({});
  readonly #host: SubAgentPanelHost;

  constructor(host: SubAgentPanelHost) {
    this.#host = host;
  }

  /** The panel shows over the open chat. */
  get shown(): boolean {
    const open = this.#open;
    return open !== null && open.sid === this.#host.sid();
  }

  /** The chosen sub-agent's id, while the panel shows. */
  get selected(): string | null {
    return this.shown ? (this.#open?.id ?? null) : null;
  }

  /** Shows the panel over the open chat, at sub-agent `id` (none: the newest group's first). */
  open(id: string | null = null): void {
    const sid = this.#host.sid();
    if (!sid) return;
    if (this.#open?.sid !== sid) this.opened = {};
    this.#open = { sid, id };
    trackUiAction('chat', 'subagent_open');
  }

  select(id: string): void {
    if (this.shown) this.#open = { ...this.#open!, id };
  }

  /** Back to the chat. */
  close(): void {
    this.#open = null;
  }

  setGroupOpen(key: string, open: boolean): void {
    this.opened = { ...this.opened, [key]: open };
  }

  /** Passes `text` on to the sub-agent through the main chat. */
  send(sub: SubAgent, text: string): Promise<void> {
    return this.#host.send(messageForSubAgent(sub, text));
  }

  /** Asks the agent to stop only this sub-agent. */
  stop(sub: SubAgent): Promise<void> {
    return this.#host.send(stopSubAgentMessage(sub));
  }
}
