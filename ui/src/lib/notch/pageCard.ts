// The words of the card that the notch bar's page shows under the bar in a browser, where the bar
// alone would be a few pixels on an empty page: the voice's state, and what the bubble would say.

import type { BubbleContent } from './speech.svelte';

/** The voice's state in one word. */
export function voiceWord(wave: string, mutedLook: boolean, voiceOn: boolean): string {
  if (wave === 'listening') return 'Listening';
  if (wave === 'speaking') return 'Speaking';
  if (wave === 'thinking') return 'Thinking';
  if (mutedLook) return 'Muted';
  return voiceOn ? 'Idle' : 'Voice off';
}

/** What the speech bubble says, as one line; empty when it says nothing. */
export function bubbleText(content: BubbleContent | null): string {
  const body = content?.body;
  if (!body) return '';
  if (body.kind === 'notice') return body.notice;
  const chat = body.chat ? `${body.chat} · ` : '';
  return [body.you, body.lumo]
    .filter((line): line is string => !!line)
    .map((line, i) => (i === 0 ? chat + line : line))
    .join(' — ');
}
