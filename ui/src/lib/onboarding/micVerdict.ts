// The microphone step's verdict on the microphone check: what the step calls the state, what its
// main button does, whether the user may go on without a microphone, and the texts it shows.

import { userHeard } from '../display/voiceLevel';
import { kWindowsWords, type MicWords } from '../foundation/platformWords';
import { micRow, micWarning, type MicStatus } from '../settings/microphone';

export type MicVerdictKind = 'checking' | 'unknown' | 'blocked' | 'no_mic' | 'wont_open' | 'ok';
export type MicAction = 'checking' | 'retry' | 'settings' | 'without' | 'sound' | 'continue';

export interface MicVerdict {
  kind: MicVerdictKind;
  main: MicAction;
  /** Going on without a microphone is allowed. */
  without: boolean;
  /** The second action, shown as a link; null for none. */
  second: MicAction | null;
}

/** The verdict on a check (null: none yet), given whether opening the microphone was tried. */
export function micVerdict(status: MicStatus | null, tried: boolean): MicVerdict {
  if (!status) return { kind: 'checking', main: 'checking', without: false, second: null };
  if (!status.known) return { kind: 'unknown', main: 'retry', without: true, second: 'without' };
  if (!status.granted) {
    if (status.blockedBy === 'device') return { kind: 'blocked', main: 'without', without: true, second: 'settings' };
    return {
      kind: 'blocked',
      main: 'settings',
      without: !status.device,
      second: status.device ? null : 'without',
    };
  }
  if (!status.device) return { kind: 'no_mic', main: 'without', without: true, second: 'sound' };
  if (status.openError && tried) return { kind: 'wont_open', main: 'without', without: true, second: 'sound' };
  return { kind: 'ok', main: 'continue', without: false, second: null };
}

/** The tag beside the wave mark. */
export function micTag(
  status: MicStatus | null,
  verdict: MicVerdict,
  heard: boolean,
  words: MicWords = kWindowsWords.mic,
): string {
  if (heard || verdict.kind === 'ok') return heard ? 'Microphone works' : 'Listening';
  if (!status) return 'Checking…';
  return micRow(status, words).word;
}

export const kMicWithoutHint = 'typing in the Hub works; talking needs a working mic.';
export const kMicNoticesItself = "This step notices by itself once it's on.";
export const kMicSilent = "Can't hear you yet — check the microphone in Sound settings, or speak a little louder.";

/**
 * The warning of a verdict that is neither `ok` nor `checking`: for `wont_open` the microphone
 * that would not open, otherwise what keeps it from working.
 */
export function micVerdictWarning(status: MicStatus, verdict: MicVerdict, words: MicWords = kWindowsWords.mic): string {
  return micWarning(verdict.kind === 'wont_open' ? status : { ...status, openError: null }, words);
}

/** The main button's label on the microphone step. */
export function micMainLabel(verdict: MicVerdict, heard: boolean): string {
  if (heard) return 'Continue';
  switch (verdict.main) {
    case 'checking':
      return 'Checking…';
    case 'retry':
      return 'Try again';
    case 'settings':
      return 'Open microphone settings';
    case 'without':
      return 'Continue without a microphone';
    default:
      return 'Continue';
  }
}

/** The wave mark's look: muted until access is known and granted, listening while the level is up. */
export function micWaveState(status: MicStatus | null, smoothed: number): string {
  if (!status?.known || !status.granted) return 'muted';
  return userHeard(smoothed) ? 'listening' : 'idle';
}
