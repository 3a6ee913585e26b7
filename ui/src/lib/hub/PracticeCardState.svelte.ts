// The practice card's state: where it shows (read at start, then from `lumo://practice-card`),
// what the checks of the open practice chat found, and its actions: trying again, another agent,
// going back to the set-up window, and closing the practice.

import { emit, invokeCommand } from '../bridge';
import { showNotice } from './notices';
import {
  afterCheck,
  kPracticeRequest,
  kPracticeWaiting,
  type PracticeCardAction,
  type PracticeCardPlace,
  type PracticeProgress,
} from './practiceCard';

export class PracticeCardState {
  place = $state.raw<PracticeCardPlace>({ folder: null, setup: false });
  state = $state.raw<PracticeProgress>(kPracticeWaiting);
  /** The action on its way, if any: its button and the ones like it wait. */
  running = $state<PracticeCardAction | null>(null);
  #sid: string | null = null;
  #checks = 0;
  /** The chat open when the card appeared, which the new practice's own chat replaces: not checked. */
  #passed: string | null = null;

  /** Whether the card shows for the open project. */
  shownFor(folder: string | null): boolean {
    return !!folder && this.place.folder === folder;
  }

  async load(): Promise<void> {
    try {
      this.place = await invokeCommand('practice_card_state');
    } catch (error) {
      console.warn('[hub] practice_card_state', error);
    }
  }

  /**
   * `lumo://practice-card`: the card's new place; no folder hides it. A card that appears belongs to
   * a practice whose chat opens next, so `openSid` (the chat open now, maybe an earlier practice's
   * that fixed the page) isn't checked until another chat has been.
   */
  moved(place: Partial<PracticeCardPlace> | null | undefined, openSid: string | null = null): void {
    const appears = !this.place.folder && !!place?.folder;
    this.place = { folder: place?.folder ?? null, setup: place?.setup === true };
    if (!appears) return;
    this.#passed = openSid;
    this.#checks++;
  }

  /** Checks the open chat of the practice project; an answer for a chat left meanwhile is dropped. */
  async check(sid: string | null): Promise<void> {
    const read = ++this.#checks;
    if (sid !== this.#sid) this.state = kPracticeWaiting;
    this.#sid = sid;
    if (!sid || sid === this.#passed) return;
    this.#passed = null;
    let check;
    try {
      check = await invokeCommand('practice_check', { sid });
    } catch (error) {
      showNotice(error);
      return;
    }
    if (read !== this.#checks) return;
    const next = afterCheck(check);
    if (next === 'done') await this.#end();
    else if (next) this.state = next;
  }

  /** A turn of chat `sid` finished: the open chat is checked again. */
  turnFinished(sid: string | undefined): Promise<void> {
    return sid && sid === this.#sid ? this.check(sid) : Promise.resolve();
  }

  /** Chat `sid` works (a session event other than its turn's end): the card waits for it. */
  chatWorks(sid: string | undefined, kind: string | undefined): void {
    if (sid && sid === this.#sid && kind !== 'turn_done' && this.state.phase !== 'waiting')
      this.state = { ...this.state, phase: 'waiting' };
  }

  async act(action: PracticeCardAction): Promise<void> {
    if (this.running) return;
    this.running = action;
    try {
      if (action === 'retry' || action === 'use_alt') await this.#again(action);
      else if (await invokeCommand('practice_to_setup', { action })) await emit('lumo://practice-action', { action });
    } catch (error) {
      showNotice(error);
    } finally {
      this.running = null;
    }
  }

  /** "Try again" sends the request to the chat again; "Use <agent>" restarts with that agent. */
  async #again(action: 'retry' | 'use_alt'): Promise<void> {
    const alt = this.state.alt;
    const sid = this.#sid;
    this.state = { ...this.state, phase: 'waiting' };
    if (action === 'use_alt' && alt)
      await invokeCommand('practice_open', { harness: alt.id, text: kPracticeRequest, via: 'card' });
    else if (sid) await invokeCommand('practice_retry', { sid, text: kPracticeRequest, via: 'card' });
  }

  /** Closing the practice: recorded, then the card ends. */
  async dismiss(): Promise<void> {
    invokeCommand('practice_note', { action: 'dismiss', from: 'card', reason: this.state.reason }).catch(
      (error: unknown) => showNotice(error),
    );
    await this.#end();
  }

  /** The practice is over: the setting is cleared and every window told. */
  async #end(): Promise<void> {
    this.place = { folder: null, setup: false };
    this.state = kPracticeWaiting;
    try {
      await invokeCommand('lumo_config_set', { key: 'practice_card', value: null });
    } catch (error) {
      showNotice(error);
    }
    await emit('lumo://practice-card', { folder: null }).catch(() => {});
  }
}
