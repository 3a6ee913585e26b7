// What the progress panel's page holds and does: the rows (`progress_rows`), refreshed at load, on
// "lumo://progress-shown", after a turn ends and every 2 seconds while the window shows; the live
// tool line per chat; the one expanded row and the projects whose idle chats show; and the
// window's size, fitted to the content until the user sizes it, reported 400 ms after it settles.

import { invokeCommand, listen } from '../bridge';
import { toolLineChange } from '../board/boardRows';
import { errorText } from '../foundation/errors';
import { Subscriptions } from '../foundation/subscriptions';
import { progressHotkeyLabel } from '../input/shortcuts';
import { fittedSize, kMinHeight, kMinWidth, savedAsUserSized, type ProgressGroup } from './progressRows';

export const kPollMs = 2_000;
export const kSettleMs = 400;

export class ProgressPage {
  groups = $state.raw<ProgressGroup[]>([]);
  loaded = $state(false);
  now = $state(Date.now());
  expanded = $state<string | null>(null);
  showIdle = $state.raw<ReadonlySet<string>>(new Set());
  tools = $state.raw<Record<string, string>>({});
  userSized = $state(false);
  /** The system's word for the logo key, in the hotkey's label. */
  readonly logoKey: string;
  hotkey: string = $state('');

  readonly empty = $derived(this.loaded && this.groups.length === 0);

  /** Asks the page to fit the window once the new rows are drawn. */
  onRefreshed: () => void = () => {};

  readonly #subscriptions = new Subscriptions();
  #poll: ReturnType<typeof setInterval> | null = null;
  #sizeTimer: ReturnType<typeof setTimeout> | null = null;
  #moveTimer: ReturnType<typeof setTimeout> | null = null;
  #lastSet: { w: number; h: number } | null = null;

  constructor(logoKey: string) {
    this.logoKey = logoKey;
    this.hotkey = progressHotkeyLabel(undefined, logoKey);
  }

  async start(): Promise<void> {
    const on = <T>(event: string, fn: (payload: T) => void) =>
      this.#subscriptions.add(listen<T>(event, (e) => fn(e.payload)));
    on('lumo://progress-shown', () => void this.refresh());
    on('lumo://session-event', (payload) => {
      const change = toolLineChange(payload);
      if (!change) return;
      const tools = { ...this.tools };
      if (change.line === null) delete tools[change.sid];
      else tools[change.sid] = change.line;
      this.tools = tools;
      if (change.turnDone) void this.refresh();
    });
    this.#poll = setInterval(() => void this.#pollOnce(), kPollMs);
    await this.readSettings();
    await this.refresh();
  }

  dispose(): void {
    this.#subscriptions.dispose();
    if (this.#poll) clearInterval(this.#poll);
    if (this.#sizeTimer) clearTimeout(this.#sizeTimer);
    if (this.#moveTimer) clearTimeout(this.#moveTimer);
  }

  async readSettings(): Promise<void> {
    try {
      const settings = await invokeCommand('lumo_config_get');
      if (savedAsUserSized(settings.progress_size)) this.userSized = true;
      this.hotkey = progressHotkeyLabel(settings.progress_hotkey, this.logoKey);
    } catch (error) {
      console.warn(`[progress] lumo_config_get: ${errorText(error)}`);
    }
  }

  /** `progress_rows`, then the clock, then the fit; a failed call keeps the rows. */
  async refresh(): Promise<void> {
    try {
      const groups = await invokeCommand('progress_rows');
      this.groups = Array.isArray(groups) ? groups : [];
      this.loaded = true;
      this.now = Date.now();
      this.onRefreshed();
    } catch (error) {
      console.warn(`[progress] progress_rows: ${errorText(error)}`);
    }
  }

  async #pollOnce(): Promise<void> {
    let visible = true;
    try {
      visible = await invokeCommand('plugin:window|is_visible');
    } catch {
      // A failed visibility check counts as visible.
    }
    if (visible) await this.refresh();
  }

  toggleRow(sid: string): void {
    this.expanded = this.expanded === sid ? null : sid;
  }

  toggleIdle(folder: string): void {
    const next = new Set(this.showIdle);
    if (!next.delete(folder)) next.add(folder);
    this.showIdle = next;
  }

  /** After a render: sizes the window to its content unless the user sized it. */
  fit(m: { innerWidth: number; innerHeight: number; content: number; visible: number; screenHeight: number }): void {
    if (this.userSized) return;
    const size = fittedSize(m);
    if (this.#lastSet && this.#lastSet.w === size.w && this.#lastSet.h === size.h) return;
    this.#lastSet = size;
    invokeCommand('plugin:window|set_size', { width: size.w, height: size.h }).catch(() => {});
  }

  /**
   * The window's size changed: a change of 2 pixels or more from the size the panel set means
   * the user sized it; a user-sized panel reports its size once it settles.
   */
  resized(w: number, h: number, byUser = false): void {
    const last = this.#lastSet;
    if (byUser || (last && (Math.abs(last.w - w) >= 2 || Math.abs(last.h - h) >= 2))) this.userSized = true;
    if (!this.userSized) return;
    if (this.#sizeTimer) clearTimeout(this.#sizeTimer);
    this.#sizeTimer = setTimeout(() => {
      this.#sizeTimer = null;
      const size = { w: Math.max(kMinWidth, Math.round(w)), h: Math.max(kMinHeight, Math.round(h)) };
      invokeCommand('progress_size_set', size).catch(() => {});
    }, kSettleMs);
  }

  moved(x: number, y: number): void {
    if (this.#moveTimer) clearTimeout(this.#moveTimer);
    this.#moveTimer = setTimeout(() => {
      this.#moveTimer = null;
      invokeCommand('progress_pos_set', { x: Math.round(x), y: Math.round(y) }).catch(() => {});
    }, kSettleMs);
  }

  hide(): void {
    invokeCommand('plugin:window|hide').catch(() => {});
  }
}
