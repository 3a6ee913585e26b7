// The open chat's workspace set-up while it runs or after it failed: read from the core whenever
// the chat changes and on `lumo://setup` for it. After a failure the chat's requests wait in its
// queue until the user goes on ("Continue anyway"), which lets them run.

import { invokeCommand } from '../bridge';
import type { SetupStatus as ChatSetup } from './bottomPanel';

/** The card's heading: the set-up's own label, else what state it is in. */
export function setupCardHead(setup: ChatSetup): string {
  if (setup.label) return setup.label;
  if (setup.state === 'running') return 'Setting up the workspace…';
  return typeof setup.code === 'number' ? `Setup failed (exit ${setup.code}).` : 'Setup failed.';
}

/** Under a failure: what happens to what the user sends. */
export function setupCardWait(setup: ChatSetup): string {
  return setup.label
    ? 'What you send waits until you continue — it then works in the project folder.'
    : 'What you send waits until you continue.';
}

export class SetupCard {
  /** The open chat's set-up while it runs or failed, else null. */
  setup = $state.raw<ChatSetup | null>(null);
  #chat: { folder: string; sid: string } | null = null;
  #reads = 0;

  /** Reads the chat's set-up; an answer for a chat left meanwhile is dropped. */
  async load(folder: string | null, sid: string | null): Promise<void> {
    const read = ++this.#reads;
    this.#chat = folder && sid ? { folder, sid } : null;
    if (!this.#chat) {
      this.setup = null;
      return;
    }
    try {
      const setup = await invokeCommand('setup_status', this.#chat);
      if (read !== this.#reads) return;
      this.setup = setup && (setup.state === 'running' || setup.state === 'failed') ? setup : null;
    } catch (error) {
      console.warn('[hub] setup_status', error);
      if (read === this.#reads) this.setup = null;
    }
  }

  /** Reads again when `lumo://setup` names the open chat. */
  reload(sid: string | undefined): Promise<void> {
    if (!this.#chat || sid !== this.#chat.sid) return Promise.resolve();
    return this.load(this.#chat.folder, this.#chat.sid);
  }

  /** "Continue anyway": the chat's waiting requests go on; a refusal is thrown for the card to show. */
  async continueAnyway(): Promise<void> {
    const chat = this.#chat;
    if (!chat) return;
    await invokeCommand('setup_continue', chat);
    await this.load(chat.folder, chat.sid);
  }
}
