// The Permissions page's microphone row: the status from the core's check, and what the row says
// and offers for it.

import type { PermissionStatusReply } from '../bridge';
import { kWindowsWords, type MicWords } from '../foundation/platformWords';

export interface MicStatus {
  /** False when the check did not succeed. */
  known: boolean;
  granted: boolean;
  /** "device", "user" or another reason; null when nothing blocks it. */
  blockedBy: string | null;
  /** False when no microphone exists. */
  device: boolean;
  devices: number | null;
  /** Why the microphone could not be opened, when it could not. */
  openError: string | null;
}

/** The status of a check's answer; no answer (the call failed) is a check that did not succeed. */
export function micStatusFrom(reply: PermissionStatusReply | null): MicStatus {
  if (!reply) return { known: false, granted: false, blockedBy: null, device: false, devices: null, openError: null };
  return {
    known: true,
    granted: reply.granted === true,
    blockedBy: typeof reply.blocked_by === 'string' ? reply.blocked_by : null,
    device: reply.device !== false,
    devices: typeof reply.devices === 'number' ? reply.devices : null,
    openError: typeof reply.open_error === 'string' && reply.open_error !== '' ? reply.open_error : null,
  };
}

/** What the row's button does: check again, open the sound settings, or the privacy settings. */
export type MicAction = 'retry' | 'sound' | 'settings';

export interface MicRow {
  /** No problem: the row shows a check mark and "Allowed" without a button. */
  ok: boolean;
  word: string;
  action: MicAction;
  button: string;
  /** The warning box under the row; empty for none. */
  problem: string;
}

/**
 * The sentence that says what keeps the microphone from working, in the system's words; empty
 * when nothing does.
 */
export function micWarning(status: MicStatus, words: MicWords = kWindowsWords.mic): string {
  if (status.granted && status.device && status.openError) return words.wontOpen;
  if (!status.known) return "Couldn't check the microphone. Try again, or go on without it.";
  if (!status.granted) {
    if (status.blockedBy === 'device') return words.blockedForDevice;
    if (status.blockedBy === 'user') return words.blockedForUser;
    return words.blockedForApps;
  }
  if (!status.device) return 'No microphone found. Plug one in, or pick one under Input in Sound settings.';
  return '';
}

function lastSentence(status: MicStatus): string {
  if (!status.known) return 'Voice may not hear you until Lumo can check the microphone.';
  if (!status.granted || !status.device || status.openError)
    return "Voice can't hear you until this is fixed — typing in the Hub still works.";
  return '';
}

export function micRow(status: MicStatus, words: MicWords = kWindowsWords.mic): MicRow {
  const last = lastSentence(status);
  const problem = last ? micWarning(status, words) + ' ' + last : '';
  let word = words.offWord;
  if (!status.known) word = "Couldn't check";
  else if (status.granted && !status.device) word = 'No microphone';
  else if (status.granted && status.openError) word = "Won't open";
  else if (status.granted) word = 'Allowed';
  let action: MicAction = 'settings';
  let button = 'Open Settings';
  if (!status.known) {
    action = 'retry';
    button = 'Try again';
  } else if (status.granted) {
    action = 'sound';
    button = 'Open Sound settings';
  }
  return { ok: problem === '', word, action, button, problem };
}
