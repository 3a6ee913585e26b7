// What the tasks board's page holds and does: the board and recent rows (`tasks_float`), the
// chains for their tags, the live tool line per chat, folded groups and expanded rows, the voice
// state, and the reloads that events and the minute timer ask for (gathered for 500 ms, only while
// the window shows). Clicking a row talks to its chat, holding it talks while held, a double click
// opens it in the hub.

import { emit, invokeCommand, listen, type VoiceStatus } from '../bridge';
import { chainOfChat, chainPosition } from '../display/chains';
import type { ListedChain } from '../hub/chainBar';
import { errorText } from '../foundation/errors';
import { trackUiAction } from '../foundation/analytics';
import { Subscriptions } from '../foundation/subscriptions';
import { progressHotkeyLabel } from '../input/shortcuts';
import { readTasksFloat, toolLineChange, voiceTarget, type BoardGroup, type BoardRow } from './boardRows';

export const kReloadDelayMs = 500;
export const kMinuteMs = 60_000;
export const kDoubleClickMs = 260;
export const kHoldMs = 300;
export const kNoteMs = 3_500;

const kStoreWhats: ReadonlySet<string> = new Set(['tasks', 'session', 'transcript']);

export class BoardPage {
  groups = $state.raw<BoardGroup[]>([]);
  recent = $state.raw<BoardRow[]>([]);
  chains = $state.raw<ListedChain[]>([]);
  loaded = $state(false);
  now = $state(Date.now());
  tools = $state.raw<Record<string, string>>({});
  expanded = $state.raw<ReadonlySet<string>>(new Set());
  folded = $state.raw<ReadonlySet<string>>(new Set());
  voice = $state.raw<VoiceStatus | null>(null);
  muted = $state(false);
  phase = $state<string | null>(null);
  held = $state<string | null>(null);
  note = $state('');
  /** The system's word for the logo key, in the hotkey's label. */
  readonly logoKey: string;
  hotkey: string = $state('');

  readonly target = $derived(voiceTarget(this.held, this.voice, this.muted));
  readonly empty = $derived(this.loaded && this.groups.length === 0 && this.recent.length === 0);

  readonly #subscriptions = new Subscriptions();
  #reloadTimer: ReturnType<typeof setTimeout> | null = null;
  #minuteTimer: ReturnType<typeof setInterval> | null = null;
  #noteTimer: ReturnType<typeof setTimeout> | null = null;
  #clickTimer: ReturnType<typeof setTimeout> | null = null;
  #holdTimer: ReturnType<typeof setTimeout> | null = null;
  #clickedSid: string | null = null;
  #holdEnded = false;

  constructor(logoKey: string) {
    this.logoKey = logoKey;
    this.hotkey = progressHotkeyLabel(undefined, logoKey);
  }

  /** Loads, reads the voice and the hotkey, subscribes and starts the minute timer. */
  start(): void {
    void this.load();
    void this.readVoice();
    void this.readHotkey();
    this.#emitWaveAsk();
    const on = <T>(event: string, fn: (payload: T) => void) =>
      this.#subscriptions.add(listen<T>(event, (e) => fn(e.payload)));
    on('lumo://board-shown', () => {
      void this.load();
      void this.readVoice();
      this.#emitWaveAsk();
    });
    on<{ what?: string } | null>('lumo://store-changed', (p) => {
      if (p && typeof p.what === 'string' && kStoreWhats.has(p.what)) this.requestReload();
    });
    on('lumo://attention', () => this.requestReload());
    on('lumo://chains', () => this.requestReload());
    on('lumo://session-event', (payload) => this.sessionEvent(payload));
    on<boolean>('lumo://mute-changed', (muted) => (this.muted = !!muted));
    on<string | null>('lumo://voice-state', (state) => (this.phase = state && state !== 'idle' ? state : null));
    on('lumo://voice-down', () => void this.readVoice());
    on('lumo://session-changed', () => void this.readVoice());
    this.#minuteTimer = setInterval(() => {
      this.now = Date.now();
      this.requestReload();
    }, kMinuteMs);
  }

  dispose(): void {
    this.#subscriptions.dispose();
    for (const timer of [this.#reloadTimer, this.#noteTimer, this.#clickTimer, this.#holdTimer])
      if (timer) clearTimeout(timer);
    if (this.#minuteTimer) clearInterval(this.#minuteTimer);
  }

  /** `chain_list` (a failure gives none), then `tasks_float`; a failed load keeps the rows. */
  async load(): Promise<void> {
    try {
      this.chains = await invokeCommand('chain_list');
    } catch {
      this.chains = [];
    }
    try {
      const data = readTasksFloat(await invokeCommand('tasks_float'));
      this.groups = data.board;
      this.recent = data.recent;
      this.now = Date.now();
      this.loaded = true;
    } catch (error) {
      console.warn(`[board] tasks_float: ${errorText(error)}`);
    }
  }

  /** A reload 500 ms after the last request, when the window shows then. */
  requestReload(): void {
    if (this.#reloadTimer) clearTimeout(this.#reloadTimer);
    this.#reloadTimer = setTimeout(() => {
      this.#reloadTimer = null;
      void this.#reloadIfVisible();
    }, kReloadDelayMs);
  }

  async #reloadIfVisible(): Promise<void> {
    let visible = true;
    try {
      visible = await invokeCommand('board_visible');
    } catch {
      // A window whose visibility can't be read counts as shown.
    }
    if (visible) await this.load();
  }

  sessionEvent(payload: unknown): void {
    const change = toolLineChange(payload);
    if (!change) return;
    const tools = { ...this.tools };
    if (change.line === null) delete tools[change.sid];
    else tools[change.sid] = change.line;
    this.tools = tools;
    if (change.turnDone) this.requestReload();
  }

  chainTag(sid: string): string {
    const chain = chainOfChat(this.chains, sid);
    return chain ? chainPosition(chain) : '';
  }

  toggleGroup(key: string): void {
    this.folded = toggled(this.folded, key);
  }

  toggleSteps(sid: string): void {
    this.expanded = toggled(this.expanded, sid);
  }

  async readVoice(): Promise<void> {
    try {
      this.voice = await invokeCommand('voice_status');
      this.muted = await invokeCommand('mic_muted');
    } catch {
      // The voice state stays as it was read last.
    }
  }

  async readHotkey(): Promise<void> {
    try {
      const settings = await invokeCommand('lumo_config_get');
      this.hotkey = progressHotkeyLabel(settings.progress_hotkey, this.logoKey);
    } catch {
      // The default hotkey's label stays.
    }
  }

  /** A click on a row: a second one within 260 ms opens the hub, else the row toggles talking. */
  click(row: BoardRow): void {
    if (this.#holdEnded) {
      this.#holdEnded = false;
      return;
    }
    if (this.#clickTimer && this.#clickedSid === row.sid) {
      clearTimeout(this.#clickTimer);
      this.#clickTimer = null;
      void this.openInHub(row);
      return;
    }
    if (this.#clickTimer) clearTimeout(this.#clickTimer);
    this.#clickedSid = row.sid;
    this.#clickTimer = setTimeout(() => {
      this.#clickTimer = null;
      void this.toggleTalk(row);
    }, kDoubleClickMs);
  }

  async toggleTalk(row: BoardRow): Promise<void> {
    try {
      if (this.target === row.sid) {
        trackUiAction('board', 'stop_talk');
        await invokeCommand('mic_set_muted', { muted: true });
      } else {
        trackUiAction('board', 'talk');
        await this.pointVoiceAt(row);
      }
    } catch (error) {
      this.showNote(errorText(error));
    }
    await this.readVoice();
  }

  /** Points the voice at the row's chat, starting it for the project when it is not live. */
  async pointVoiceAt(row: BoardRow): Promise<void> {
    const voice = await invokeCommand('voice_status');
    if (!voice.live) await emit('lumo://open-project', { folder: row.folder, quiet: true });
    if (!voice.router) await invokeCommand('board_route', { folder: row.folder, sid: row.sid });
    await invokeCommand('mic_set_muted', { muted: false });
    if (voice.router) await invokeCommand('voice_chat_note', { folder: row.folder, sid: row.sid });
  }

  async openInHub(row: BoardRow): Promise<void> {
    trackUiAction('board', 'open_hub');
    try {
      await invokeCommand('hub_show_chat', { folder: row.folder, sid: row.sid });
    } catch (error) {
      this.showNote(errorText(error));
    }
  }

  /** A primary press on a row: held 300 ms, the row talks while held. */
  press(row: BoardRow): void {
    this.#cancelHoldTimer();
    this.#holdEnded = false;
    this.#holdTimer = setTimeout(() => {
      this.#holdTimer = null;
      if (this.target === row.sid) return;
      trackUiAction('board', 'hold');
      this.held = row.sid;
      void this.#startHold(row);
    }, kHoldMs);
  }

  async #startHold(row: BoardRow): Promise<void> {
    try {
      await invokeCommand('voice_ptt', { down: true });
      await this.pointVoiceAt(row);
    } catch (error) {
      this.showNote(errorText(error));
    }
  }

  /** The pointer went up (or the press was cancelled) anywhere in the window. */
  async release(): Promise<void> {
    this.#cancelHoldTimer();
    if (!this.held) return;
    this.held = null;
    this.#holdEnded = true;
    try {
      await invokeCommand('voice_ptt', { down: false });
      await invokeCommand('mic_set_muted', { muted: true });
    } catch (error) {
      this.showNote(errorText(error));
    }
    await this.readVoice();
  }

  showNote(text: string): void {
    this.note = text;
    if (this.#noteTimer) clearTimeout(this.#noteTimer);
    this.#noteTimer = setTimeout(() => {
      this.#noteTimer = null;
      this.note = '';
    }, kNoteMs);
  }

  #cancelHoldTimer(): void {
    if (this.#holdTimer) clearTimeout(this.#holdTimer);
    this.#holdTimer = null;
  }

  #emitWaveAsk(): void {
    emit('lumo://wave-ask').catch(() => {});
  }
}

function toggled(set: ReadonlySet<string>, key: string): ReadonlySet<string> {
  const next = new Set(set);
  if (!next.delete(key)) next.add(key);
  return next;
}
