// What the speech bubble says, as the main window decides it: one notice at a time (a text that
// hides after a while unless it is sticky), or the words of the current exchange (what the user
// said, what the voice answered), and the bubble content built from them and the voice turn.

import type { VoiceTurn } from './barSettings';

/** Where a notice came from: the onboarding's queue, an urgent message, or the page itself. */
export type NoticeSource = { kind: 'plain' } | { kind: 'queued' } | { kind: 'urgent'; id: number };

export interface Notice {
  text: string;
  sticky: boolean;
  source: NoticeSource;
}

export interface Words {
  you: string | null;
  lumo: string | null;
  chat: string | null;
}

/** A `lumo://voice-line` payload. */
export interface VoiceLine {
  kind?: string;
  text?: string | null;
  multi?: boolean;
  chat?: string | null;
}

/** A `lumo://onboarding-say` payload. */
export interface QueuedSay {
  text?: string;
  glow?: boolean;
  sticky?: boolean;
  clear?: boolean;
}

export const kNoticeMs = 5000;
export const kQueuedNoticeMs = 15000;
export const kQueuedGapMs = 3000;
export const kWordsLingerMs = 5000;
export const kBubbleMinWidth = 222;
export const kSilentHint = 'Spoken replies are off — click to hide';

/** The notices the main window shows of its own: the connection's state, sign-in, the screen. */
export const kNoticeTexts = {
  offline: 'Waiting for the internet…',
  blocked: "Your network is blocking Lumo's voice — a company network, VPN or security app. Try another network.",
  back: 'Voice is back.',
  down: 'Voice disconnected — click to retry.',
  signIn: 'Sign in to use voice.',
  screenOff: "Couldn't capture the screen — try again.",
  reconnecting: 'Reconnecting voice…',
} as const;

export type BubbleBody =
  | { kind: 'notice'; notice: string; min: number }
  | { kind: 'words'; you: string | null; lumo: string | null; chat: string | null; hint: string | null; min: number };

export interface BubbleContent {
  turn: VoiceTurn | null;
  body: BubbleBody | null;
}

export function bubbleBody(notice: Notice | null, words: Words | null, silent: boolean): BubbleBody | null {
  if (notice) return { kind: 'notice', notice: notice.text, min: kBubbleMinWidth };
  if (!words) return null;
  const hint = silent && words.lumo ? kSilentHint : null;
  return { kind: 'words', you: words.you, lumo: words.lumo, chat: words.chat, hint, min: kBubbleMinWidth };
}

export function bubbleContent(turn: VoiceTurn | null, body: BubbleBody | null): BubbleContent | null {
  return turn || body ? { turn, body } : null;
}

export interface ClickFacts {
  stopReason: string | null;
  voiceDown: boolean;
  folder: string | null;
}

export type NoticeClick =
  | { kind: 'label' }
  | { kind: 'read'; id: number }
  | { kind: 'settings'; page: 'account' | 'general' }
  | { kind: 'reconnect' }
  | null;

/** What a click on a notice does once it is cleared, by order of precedence. */
export function noticeClickAction(notice: Notice, facts: ClickFacts): NoticeClick {
  if (notice.source.kind === 'queued' && notice.sticky) return { kind: 'label' };
  if (notice.source.kind === 'urgent') return { kind: 'read', id: notice.source.id };
  if (facts.stopReason === 'signed_out') return { kind: 'settings', page: 'account' };
  if (facts.stopReason === 'update_required') return { kind: 'settings', page: 'general' };
  if (facts.voiceDown && facts.folder) return { kind: 'reconnect' };
  return null;
}

export interface WordSettings {
  showYou: boolean;
  showLumo: boolean;
}

export class Speech {
  notice = $state.raw<Notice | null>(null);
  words = $state.raw<Words | null>(null);
  /** Counts the glows the onboarding asked for; the bar restarts its glow on each change. */
  glow = $state(0);

  #noticeTimer: ReturnType<typeof setTimeout> | null = null;
  #wordsTimer: ReturnType<typeof setTimeout> | null = null;
  #queuedTimer: ReturnType<typeof setTimeout> | null = null;
  #waiting: QueuedSay | null = null;
  #lastQueuedAt: number | null = null;
  #hovered = false;
  /** The voice's turn is over with spoken replies on: the words leave a while later. */
  #linger = false;

  /** Shows a notice; a non-sticky one hides after `ms`. Showing a notice clears the words. */
  show(text: string, sticky: boolean, ms = kNoticeMs, source: NoticeSource = { kind: 'plain' }): void {
    this.#clearWords();
    this.notice = { text, sticky, source };
    this.#armNotice(ms);
  }

  /** Removes the notice when it shows `text` (or any notice without a text). */
  hideNotice(text?: string): void {
    if (!this.notice || (text !== undefined && this.notice.text !== text)) return;
    this.notice = null;
    this.#stopNoticeTimer();
  }

  /** A notice from the onboarding's queue: at most one every 3 s while one shows. */
  queued(say: QueuedSay, now: number = Date.now()): void {
    if (say.glow) this.glow++;
    const text = say.text ?? '';
    if (say.clear) {
      if (this.#waiting?.text === text) this.#dropWaiting();
      this.hideNotice(text);
      return;
    }
    if (!text) return;
    const since = this.#lastQueuedAt === null ? Infinity : now - this.#lastQueuedAt;
    if (this.notice && since < kQueuedGapMs) {
      this.#dropWaiting();
      this.#waiting = say;
      this.#queuedTimer = setTimeout(() => {
        const waiting = this.#waiting;
        this.#dropWaiting();
        if (waiting) this.#showQueued(waiting, Date.now());
      }, kQueuedGapMs - since);
      return;
    }
    this.#showQueued(say, now);
  }

  #showQueued(say: QueuedSay, now: number): void {
    this.#lastQueuedAt = now;
    this.show(say.text ?? '', !!say.sticky, kQueuedNoticeMs, { kind: 'queued' });
  }

  #dropWaiting(): void {
    this.#waiting = null;
    if (this.#queuedTimer) clearTimeout(this.#queuedTimer);
    this.#queuedTimer = null;
  }

  /** The pointer entered or left the bubble: it holds a non-sticky notice and the last words. */
  hover(on: boolean): void {
    this.#hovered = on;
    if (on) {
      if (this.notice && !this.notice.sticky) this.#stopNoticeTimer();
      if (this.#wordsTimer) clearTimeout(this.#wordsTimer);
      this.#wordsTimer = null;
      return;
    }
    if (this.notice && !this.notice.sticky) this.#armNotice(kNoticeMs);
    if (this.#linger && this.words) this.#armWords();
  }

  /** A line of the exchange (`lumo://voice-line`), with the word settings and spoken replies. */
  line(line: VoiceLine, settings: WordSettings, silent: boolean): void {
    const text = line.text ?? '';
    const chat = line.multi ? (line.chat ?? null) : null;
    switch (line.kind) {
      case 'talk':
        if (!silent) this.#clearWords();
        return;
      case 'you':
        this.#clearWords();
        if (settings.showYou && text) this.words = { you: text, lumo: null, chat };
        return;
      case 'lumo':
        this.#voicePart(text, chat, settings, silent);
        return;
      case 'done':
        if (text && !this.words?.lumo) this.#voicePart(text, chat, settings, silent);
        this.#linger = !silent;
        if (this.#linger && !this.#hovered && this.words) this.#armWords();
        return;
    }
  }

  #voicePart(text: string, chat: string | null, settings: WordSettings, silent: boolean): void {
    if (!text || !(settings.showLumo || silent)) return;
    const earlier = this.words;
    this.words = { you: earlier?.you ?? null, lumo: text, chat: earlier?.chat ?? chat };
  }

  /** A click on the bubble: clears the notice (answered, for the caller to act on) or the words. */
  click(): Notice | null {
    const notice = this.notice;
    if (notice) {
      this.hideNotice();
      return notice;
    }
    this.#clearWords();
    return null;
  }

  dispose(): void {
    this.#stopNoticeTimer();
    this.#dropWaiting();
    if (this.#wordsTimer) clearTimeout(this.#wordsTimer);
    this.#wordsTimer = null;
  }

  #armNotice(ms: number): void {
    this.#stopNoticeTimer();
    if (!this.notice || this.notice.sticky) return;
    this.#noticeTimer = setTimeout(() => {
      this.#noticeTimer = null;
      this.notice = null;
    }, ms);
  }

  #stopNoticeTimer(): void {
    if (this.#noticeTimer) clearTimeout(this.#noticeTimer);
    this.#noticeTimer = null;
  }

  #armWords(): void {
    if (this.#wordsTimer) clearTimeout(this.#wordsTimer);
    this.#wordsTimer = setTimeout(() => {
      this.#wordsTimer = null;
      this.#clearWords();
    }, kWordsLingerMs);
  }

  #clearWords(): void {
    this.words = null;
    this.#linger = false;
    if (this.#wordsTimer) clearTimeout(this.#wordsTimer);
    this.#wordsTimer = null;
  }
}
