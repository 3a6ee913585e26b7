// The speech bubble's rendering rules: the content it is handed, the lines of its caption and the
// caption's width, the voice turn's labels and its countdown.

import type { VoiceTurn } from '../notch/barSettings';
import type { BubbleBody, BubbleContent } from '../notch/speech.svelte';

export const kCaptionFont = '12.5px -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Inter, sans-serif';
/** The caption's widest, and the screen width assumed when the page can't tell. */
export const kCaptionMaxWidth = 440;
export const kUnknownScreenWidth = 1440;
/** The countdown ring's circumference: a radius of 7.5. */
export const kRingLength = 47.1;
export const kTurnFadeMs = 500;

/** The content as given; a payload with `kind` at its top is a body without a turn. */
export function bubbleOf(payload: unknown): BubbleContent | null {
  if (!payload || typeof payload !== 'object') return null;
  const value = payload as Record<string, unknown>;
  if (typeof value.kind === 'string') return { turn: null, body: value as unknown as BubbleBody };
  const turn = value.turn && typeof value.turn === 'object' ? (value.turn as VoiceTurn) : null;
  const body = value.body && typeof value.body === 'object' ? (value.body as BubbleBody) : null;
  return turn || body ? { turn, body } : null;
}

/** The caption's lines: the notice, or the exchange's lines (the first with the chat), then the hint. */
export function captionLines(body: BubbleBody | null): string[] {
  if (!body) return [];
  if (body.kind === 'notice') return [body.notice ?? ''];
  const chat = body.chat ? `${body.chat} · ` : '';
  const lines = [body.you, body.lumo]
    .filter((line): line is string => !!line)
    .map((line, i) => (i === 0 ? chat + line : line));
  if (body.hint) lines.push(body.hint);
  return lines;
}

/** Measures text in the caption's font; without a canvas, 6.5 pixels a character. */
export function textMeasurer(
  doc: Document | null = typeof document === 'undefined' ? null : document,
): (text: string) => number {
  let context: CanvasRenderingContext2D | null = null;
  try {
    context = doc?.createElement('canvas').getContext('2d') ?? null;
  } catch {
    context = null;
  }
  if (!context) return (text) => text.length * 6.5;
  context.font = kCaptionFont;
  return (text) => context.measureText(text).width;
}

export function captionWidth(
  lines: readonly string[],
  min: number,
  measure: (text: string) => number,
  screenWidth?: number,
): number {
  const widest = Math.max(0, ...lines.map(measure));
  const screen = screenWidth && screenWidth > 0 ? screenWidth : kUnknownScreenWidth;
  return Math.round(Math.min(Math.max(min || 0, widest + 30), kCaptionMaxWidth, screen - 16));
}

export type TurnState = 'wait' | 'count' | 'speak' | 'reply' | 'hear' | 'think';

/** The row's labels, all shown, the current one marked; `wait` and `count` share the first. */
export const kTurnLabels: readonly { label: string; states: readonly TurnState[] }[] = [
  { label: 'wants to talk', states: ['wait', 'count'] },
  { label: 'speaking', states: ['speak'] },
  { label: 'your turn', states: ['reply'] },
  { label: 'listening', states: ['hear'] },
  { label: 'answering', states: ['think'] },
];

export function turnState(turn: VoiceTurn | null): TurnState {
  const state = turn?.state;
  return kTurnLabels.some((entry) => entry.states.includes(state as TurnState)) ? (state as TurnState) : 'wait';
}

export function turnLabel(turn: VoiceTurn | null): string {
  const state = turnState(turn);
  return kTurnLabels.find((entry) => entry.states.includes(state))!.label;
}

/** The small wave mark's state in the turn row. */
export function turnWave(turn: VoiceTurn | null): string {
  const state = turnState(turn);
  return state === 'hear' ? 'listening' : state === 'speak' ? 'speaking' : 'idle';
}

/** The countdown while the voice waits or the user may answer: the ring's arc and the seconds left. */
export function countdown(turn: VoiceTurn | null, now: number): { arc: number; seconds: number } | null {
  const state = turnState(turn);
  if (!turn || typeof turn.until !== 'number' || (state !== 'count' && state !== 'reply')) return null;
  const left = turn.until - now;
  const total = typeof turn.total === 'number' && turn.total > 0 ? turn.total : null;
  const fraction = total === null ? (left > 0 ? 1 : 0) : Math.min(1, Math.max(0, left / total));
  return { arc: fraction * kRingLength, seconds: Math.max(1, Math.ceil(left / 1000)) };
}
