// What becomes of a request whose send failed: whether the agent got it, and how it goes back
// into the message box when it did not; and how the requests a stopped turn handed back join the
// box.

import { addPaths } from './attachments';
import type { Entry } from './transcript';

export interface Draft {
  text: string;
  paths: string[];
}

/**
 * Whether the transcript shows the request as sent since `sentAt` (ms): a turn that began wrote
 * it as a user entry, so the agent got it even when the send failed afterwards.
 */
export function requestReachedTranscript(rows: readonly Entry[], text: string, sentAt: number): boolean {
  // The core stamps the entry when the turn begins, on the same clock; a second's slack covers
  // rounding.
  return rows.some((row) => row.kind === 'user' && String(row.text ?? '').trim() === text && row.ts >= sentAt - 1000);
}

/**
 * The draft with a failed request put back: the answer can come long after the send, so whatever
 * was typed or attached meanwhile stays, after it.
 */
export function putBack(draft: Draft, text: string, paths: readonly string[]): Draft {
  return {
    text: draft.text.trim() ? `${text}\n${draft.text}` : text,
    paths: addPaths(paths, draft.paths),
  };
}

/**
 * The draft with the requests a stopped turn handed back: their texts, in order, before the
 * draft's, the non-empty ones a blank line apart; their attachments after the draft's.
 */
export function takeBack(draft: Draft, returned: readonly { text?: string; paths?: readonly string[] }[]): Draft {
  const texts = [...returned.map((request) => String(request.text ?? '').trim()), draft.text.trim()];
  return {
    text: texts.filter(Boolean).join('\n\n'),
    paths: returned.reduce((paths, request) => addPaths(paths, request.paths ?? []), draft.paths),
  };
}
