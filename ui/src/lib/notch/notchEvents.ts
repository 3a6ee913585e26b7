// The core's events as the notch page hears them, and what each changes on the page: the
// placement and the pointer its hooks report, what the screen shows, the settings changed in
// another window, the voice's state, lines and notices, the project opened, the onboarding's
// words, and the agents at work.

import { emit, type NotchPlacement } from '../bridge';
import type { NotchInput, NotchPointer } from './bar.svelte';
import { kDefaultLabel, lineChoiceOf, projectOpenLabel, type VoiceTurn } from './barSettings';
import type { CommandLog } from './commandLog';
import { shapeOf } from './geometry';
import type { NotchPage } from './NotchPage.svelte';
import type { NotchReads, SessionLike } from './notchReads';
import { kNoticeTexts, type QueuedSay, type Speech, type VoiceLine } from './speech.svelte';

export const kFlashMs = 400;

/** Subscribes to a core event; the promise gives the function that unsubscribes. */
export type Listen = <T>(event: string, handler: (payload: T) => void) => Promise<() => void>;

/** Tells the other windows the wave's state (they draw it too). */
export function emitWave(calls: CommandLog, wave: string): void {
  emit('lumo://wave', wave).catch((error) => calls.log('lumo://wave', error));
}

/** The internet's or the network's trouble as a sticky notice, and "back" once it is over. */
function connectivity(speech: Speech, on: boolean, text: string): void {
  if (on) speech.show(text, true);
  else if (speech.notice?.text === text) speech.show(kNoticeTexts.back, false);
}

/** Subscribes the page to the core's events; the function it answers ends the flash it may have started. */
export function subscribeNotch(page: NotchPage, reads: NotchReads, calls: CommandLog, on: Listen): () => void {
  let flashTimer: ReturnType<typeof setTimeout> | null = null;
  const openProject = (folder: string) => {
    page.folder = folder;
    page.settingUp = false;
    page.label = projectOpenLabel(folder);
    void page.startVoice(folder);
  };
  on<NotchPlacement>('notch://placed', (placement) => {
    if (!placement) return;
    page.placement = placement;
    page.placeState = 'placed';
  });
  on<boolean>('notch://hover', (inside) => {
    page.native = true;
    page.bar.hover(!!inside);
  });
  on<NotchPointer>('notch://pointer', (report) => {
    page.native = true;
    if (report) page.bar.pointer(report);
  });
  on<NotchInput>('notch://input', (input) => {
    page.native = true;
    if (input) page.bar.input(input);
  });
  on<{ hidden?: boolean; quiet?: boolean }>('notch://suppress', (payload) => {
    const hidden = !!payload?.hidden;
    page.quiet = !!payload?.quiet;
    if (hidden && !page.screenHidden) page.bar.screenHidden();
    page.screenHidden = hidden;
  });
  on<{ tone?: string }>('notch://shade', (payload) => (page.shadeTone = payload?.tone === 'light' ? 'light' : 'dark'));
  on<unknown>('lumo://notch-shape', (shape) => (page.shapeSetting = shapeOf(shape)));
  on<unknown>('lumo://notch-line-color', (choice) => (page.lineChoice = lineChoiceOf(choice)));
  on<boolean>('lumo://board-visible', (visible) => (page.boardOn = !!visible));
  on<string>('lumo://voice-state', (state) => (page.voiceState = state && state !== 'idle' ? state : null));
  on<VoiceLine>('lumo://voice-line', (line) => {
    if (!line) return;
    if (line.kind === 'talk') void reads.readSettings(true);
    page.speech.line(line, reads.words, page.silent);
  });
  on<VoiceTurn | null>('lumo://voice-turn', (turn) => (page.voiceTurn = turn ?? null));
  on<boolean>('lumo://bubble-hover', (inside) => page.speech.hover(!!inside));
  on<unknown>('lumo://bubble-click', () => page.bubbleClicked());
  on<string>('lumo://voice-error', (text) => {
    if (text) page.speech.show(String(text), false);
  });
  on<{ on?: boolean }>('lumo://voice-offline', (payload) =>
    connectivity(page.speech, !!payload?.on, kNoticeTexts.offline),
  );
  on<{ on?: boolean }>('lumo://voice-blocked', (payload) =>
    connectivity(page.speech, !!payload?.on, kNoticeTexts.blocked),
  );
  on<{ reason?: string }>('lumo://voice-stopped', (payload) => {
    page.stopReason = payload?.reason ?? null;
    page.voiceLive = false;
  });
  on<string | null>('lumo://voice-down', (text) => {
    page.voiceDown = true;
    page.speech.show(text ? String(text) : kNoticeTexts.down, true);
  });
  on<{ signed_in?: boolean }>('lumo://account-changed', (account) => {
    if (!account?.signed_in || page.stopReason !== 'signed_out' || !page.folder) return;
    page.stopReason = null;
    page.voiceDown = false;
    page.speech.hideNotice();
    void page.startVoice(page.folder);
  });
  on<{ folder?: string }>('lumo://open-project', (payload) => {
    if (payload?.folder) openProject(payload.folder);
  });
  on<SessionLike | null>('lumo://session-changed', () => {
    if (page.folder) void reads.labelFromActiveChat(page.folder);
  });
  on<unknown>('lumo://voice-restart', () => {
    if (page.folder) void page.startVoice(page.folder);
  });
  on<unknown>('lumo://screen-flash', () => {
    page.flash = true;
    if (flashTimer) clearTimeout(flashTimer);
    flashTimer = setTimeout(() => (page.flash = false), kFlashMs);
  });
  on<unknown>('lumo://screen-off', () => page.speech.show(kNoticeTexts.screenOff, true));
  on<QueuedSay>('lumo://onboarding-say', (say) => {
    if (say) page.speech.queued(say);
  });
  on<{ on?: boolean }>('lumo://onboarding-mic', (payload) => (page.onboardingMic = !!payload?.on));
  on<unknown>('lumo://onboarding-done', () => {
    page.onboardingMic = false;
    if (!page.folder) page.label = kDefaultLabel;
    page.settingUp = false;
  });
  on<unknown>('lumo://wave-ask', () => emitWave(calls, page.waveState));
  on<{ sid?: string; event?: { kind?: string } }>('lumo://session-event', (payload) =>
    page.agents.sessionEvent(payload),
  );
  on<{ sid?: string }>('lumo://turn-finished', (payload) => page.agents.turnFinished(payload));
  on<{ sid?: string; need?: boolean; needs?: boolean }>('lumo://attention', (payload) =>
    page.agents.attention(payload),
  );
  return () => {
    if (flashTimer) clearTimeout(flashTimer);
  };
}
