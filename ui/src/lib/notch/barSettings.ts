// The notch bar's settings as the page reads them (each normalised, a bad value giving the
// default), the placement it asks the core for, and the labels it shows for the chat.

import { pathBaseName } from '../input/paths';
import { clampHandlePos, edgeOf, kWindowSize, type Edge, type Shape } from './geometry';
import type { WordSettings } from './speech.svelte';

export interface MonitorRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Where the handle sits: an edge, a fraction along it, and the monitor it was left on. */
export interface HandlePosition {
  edge: Edge;
  pos: number;
  monitor: string | null;
  monitorRect: MonitorRect | null;
}

export const kDefaultHandle: HandlePosition = { edge: 'left', pos: 0.34, monitor: null, monitorRect: null };

function monitorRectOf(value: unknown): MonitorRect | null {
  if (!value || typeof value !== 'object') return null;
  const { x, y, w, h } = value as Record<string, unknown>;
  const all = [x, y, w, h];
  if (!all.every((n) => typeof n === 'number' && Number.isFinite(n))) return null;
  return { x: x as number, y: y as number, w: w as number, h: h as number };
}

/** The setting `notch_handle`, normalised. */
export function handlePosition(value: unknown): HandlePosition {
  const v = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const pos = typeof v.pos === 'number' && Number.isFinite(v.pos) ? clampHandlePos(v.pos) : kDefaultHandle.pos;
  return {
    edge: edgeOf(v.edge) ?? 'left',
    pos,
    monitor: typeof v.monitor === 'string' && v.monitor !== '' ? v.monitor : null,
    monitorRect: monitorRectOf(v.monitor_rect),
  };
}

export type LineChoice = 'light' | 'dark' | 'auto';

export function lineChoiceOf(value: unknown): LineChoice {
  return value === 'light' || value === 'dark' ? value : 'auto';
}

/** Whether the bubble shows what the user said and the voice's reply: each on unless exactly false. */
export function wordSettingsOf(settings: { notch_show_you?: unknown; notch_show_lumo?: unknown }): WordSettings {
  return { showYou: settings.notch_show_you !== false, showLumo: settings.notch_show_lumo !== false };
}

/** The placement the bar asks the core for (`notch_win_place`'s `want`). */
export interface Want {
  edge: Edge;
  pos: number;
  w: number;
  h: number;
  monitor: string | null;
  monitor_rect: MonitorRect | null;
}

export function wantFor(shape: Shape, handle: HandlePosition): Want {
  if (shape !== 'handle') return { edge: 'top', pos: 0.5, ...kWindowSize, monitor: null, monitor_rect: null };
  return {
    edge: handle.edge,
    pos: handle.pos,
    ...kWindowSize,
    monitor: handle.monitor,
    monitor_rect: handle.monitorRect,
  };
}

/** The label before any chat is chosen, and while the onboarding sets Lumo up. */
export const kDefaultLabel = 'Choose a chat';
export const kSettingUpLabel = 'Setting up';

/** Cuts a label longer than `max` characters to `keep` and an ellipsis. */
export function cutLabel(text: string, max = 22, keep = 20): string {
  const chars = Array.from(text);
  return chars.length > max ? `${chars.slice(0, keep).join('')}…` : text;
}

/** The label when a project opens: the folder's name alone, cut at 16. */
export function projectOpenLabel(folder: string): string {
  return cutLabel(pathBaseName(folder), 16, 14);
}

export interface LabelWorkspace {
  id: string;
  name: string;
  implicit?: boolean;
  naming?: boolean;
}

/** The label of an active chat: the folder's name, " · " and its workspace, cut at 22. */
export function chatLabel(
  folder: string,
  workspaceId: string | null | undefined,
  workspaces: readonly LabelWorkspace[],
) {
  let part = 'main';
  const workspace = workspaceId ? workspaces.find((w) => w.id === workspaceId) : undefined;
  if (workspace && !workspace.implicit) part = workspace.naming ? 'new chat' : workspace.name;
  return cutLabel(`${pathBaseName(folder)} · ${part}`);
}

/** The states of a voice turn during which the bar shows the turn's own label. */
const kTurnLabelStates = new Set(['speak', 'reply', 'hear', 'think']);

export interface VoiceTurn {
  state?: string | null;
  label?: string | null;
  chat?: string | null;
  until?: number | null;
  total?: number | null;
}

export function projectLabel(turn: VoiceTurn | null, label: string): string {
  if (turn && kTurnLabelStates.has(turn.state ?? '') && turn.label) return cutLabel(turn.label);
  return label;
}
