// The main window's page: the notch bar's state and everything the window labelled `main` does
// for it: placement, the areas and the heartbeat the core's pointer hook relies on, the shade
// behind the bar, the live voice for the active project, the microphone level, the speech
// bubble's content, the wave state for the other windows, and the agents' state.

import { untrack } from 'svelte';
import { emit, invokeCommand, listen, type NotchPlacement } from '../bridge';
import { trackUiAction } from '../foundation/analytics';
import { errorText } from '../foundation/errors';
import { readSettings } from '../foundation/settings';
import { runAfterSubscriptions, Subscriptions } from '../foundation/subscriptions';
import { openAuxWindow, openHub, openOnboarding } from '../foundation/windows';
import { mutedLook, smoothLevel, waveState, kLevelPollMs } from '../display/voiceLevel';
import { openDialog } from '../input/dialogs';
import { pathsEqual } from '../input/paths';
import { AgentsWatch, type NotchChat } from './agents.svelte';
import { BarController, type HandleMove, type NotchInput, type NotchPointer } from './bar.svelte';
import {
  chatLabel,
  handlePosition,
  kDefaultHandle,
  lineChoiceOf,
  projectLabel,
  projectOpenLabel,
  wantFor,
  wordSettingsOf,
  type HandlePosition,
  type LabelWorkspace,
  type LineChoice,
  type VoiceTurn,
} from './barSettings';
import {
  barRects,
  edgeOf,
  kDefaultAnchor,
  kWindowSize,
  menuRect,
  notchAreas,
  shapeOf,
  type Rect,
  type Shape,
} from './geometry';
import {
  bubbleBody,
  bubbleContent,
  noticeClickAction,
  Speech,
  type QueuedSay,
  type VoiceLine,
  type WordSettings,
} from './speech.svelte';

export const kAliveMs = 1000;
export const kFlashMs = 400;
export const kDefaultLabel = 'Choose a chat';
export const kSettingUpLabel = 'Setting up';
export const kInputDeviceKey = 'lumo.inputDevice';
/** How far the shade sample reaches around the rest shape while an aura glows there. */
const kAuraReach = 18;

export const kNoticeTexts = {
  offline: 'Waiting for the internet…',
  blocked: "Your network is blocking Lumo's voice — a company network, VPN or security app. Try another network.",
  back: 'Voice is back.',
  down: 'Voice disconnected — click to retry.',
  signIn: 'Sign in to use voice.',
  screenOff: "Couldn't capture the screen — try again.",
  reconnecting: 'Reconnecting voice…',
} as const;

/** Where the bar stands: still asked for, placed by the core, or not placed (no desktop to place it on). */
export type PlaceState = 'waiting' | 'placed' | 'none';
export type Aura = 'speaking' | 'muted' | 'listening' | 'thinking' | null;

export function auraOf(shape: Shape, wave: string, mutedLooks: boolean, voiceOn: boolean): Aura {
  if (shape === 'notch') return null;
  if (wave === 'speaking') return 'speaking';
  if (mutedLooks) return voiceOn ? 'muted' : null;
  if (wave === 'listening' || wave === 'thinking') return wave;
  return null;
}

export function auraLit(aura: Aura): boolean {
  return aura === 'listening' || aura === 'thinking' || aura === 'speaking';
}

function grown([x, y, w, h]: Rect, by: number): Rect {
  return [x - by, y - by, w + 2 * by, h + 2 * by];
}

interface SessionLike {
  id?: string;
  folder?: string;
  workspace_id?: string | null;
}

export class NotchPage {
  /** Only the window `main` places the bar, runs the voice and hears input; others draw defaults. */
  readonly active: boolean;
  readonly speech = new Speech();
  readonly agents = new AgentsWatch();
  /** The bar's drawer, hover intent and gestures; it asks the page for the layout it hit-tests. */
  readonly bar: BarController = new BarController(
    () => ({
      shape: this.shape,
      edge: this.edge,
      rects: this.rects,
      screenHidden: this.screenHidden,
      quiet: this.quiet,
    }),
    {
      elementAt: (x, y) => this.elementAt(x, y),
      settle: () => this.settle(),
      showMenu: () =>
        this.#call('show_notch_menu', () => invokeCommand('show_notch_menu', { settingUp: this.settingUp })),
      handleMoved: (move) => this.handleMoved(move),
      handleCancelled: () => (this.handle = this.handleSaved),
      closeMenu: () => this.closeMenu(),
      drawerOpened: () => trackUiAction('notch', 'drawer_open'),
    },
  );

  // Settings.
  shapeSetting = $state<Shape>('line');
  handle = $state.raw<HandlePosition>(kDefaultHandle);
  handleSaved = $state.raw<HandlePosition>(kDefaultHandle);
  lineChoice = $state<LineChoice>('auto');
  #words: WordSettings = { showYou: true, showLumo: true };

  // Placement.
  placement = $state.raw<NotchPlacement | null>(null);
  placeState = $state<PlaceState>('waiting');

  // The project and the chat.
  folder = $state<string | null>(null);
  label = $state(kDefaultLabel);
  settingUp = $state(false);
  onboardingMic = $state(false);

  // The voice and the microphone.
  voiceLive = $state(false);
  voiceDown = $state(false);
  stopReason = $state<string | null>(null);
  voiceState = $state<string | null>(null);
  voiceTurn = $state.raw<VoiceTurn | null>(null);
  muted = $state(false);
  silent = $state(false);
  keyHeld = $state(false);
  hearing = $state(false);
  energy = $state(0);

  // What the core says about the screen.
  shadeTone = $state<'light' | 'dark' | null>(null);
  screenHidden = $state(false);
  quiet = $state(false);
  /** The core reports the pointer (its hooks run): the page's own pointer events are not used. */
  native = $state(false);

  // The menu, the board, the flash.
  menu = $state.raw<NotchChat[] | null>(null);
  menuHeight = $state(0);
  boardOn = $state(false);
  flash = $state(false);

  readonly shape: Shape = $derived(this.settingUp ? 'notch' : this.shapeSetting);
  readonly requestedEdge = $derived(this.shape === 'handle' ? this.handle.edge : 'top');
  readonly edge = $derived(edgeOf(this.placement?.edge) ?? this.requestedEdge);
  readonly anchor = $derived(this.placement?.anchor ?? kDefaultAnchor);
  readonly win = $derived(this.placement ? { w: this.placement.w, h: this.placement.h } : { ...kWindowSize });
  readonly rects = $derived(barRects(this.shape, this.edge, this.anchor, this.win));
  readonly mic = $derived({ gateHears: this.hearing, muted: this.muted, talkKeyHeld: this.keyHeld });
  readonly waveState: string = $derived(waveState(this.mic, this.voiceState));
  readonly mutedLook: boolean = $derived(mutedLook(this.mic));
  readonly voiceOn = $derived(!!this.folder && !this.stopReason && !this.voiceDown);
  /** The microphone meter runs while the voice is not live and someone listens. */
  readonly meterWanted = $derived(!this.voiceLive && !this.muted && (!!this.folder || this.onboardingMic));
  /** The microphone is open (the live voice or the meter): its level and the talk key are polled. */
  readonly micOpen = $derived(this.voiceLive || this.meterWanted);
  readonly projectLabel = $derived(projectLabel(this.voiceTurn, this.label));
  readonly tone: 'light' | 'dark' = $derived(this.lineChoice === 'auto' ? (this.shadeTone ?? 'dark') : this.lineChoice);
  readonly aura: Aura = $derived(auraOf(this.shape, this.waveState, this.mutedLook, this.voiceOn));
  readonly menuRect: Rect | null = $derived(
    this.menu ? menuRect(this.edge, this.rects.drawer, this.win, this.menuHeight) : null,
  );
  readonly areas = $derived(
    notchAreas({
      shape: this.shape,
      rects: this.rects,
      openish: this.bar.openish,
      drawn: this.bar.drawn,
      menu: this.menuRect,
    }),
  );
  /** The rectangle whose surroundings the core samples for the line's tone, or null. */
  readonly shadeRest: Rect | null = $derived.by(() => {
    const still = this.bar.gestureKind === null && this.bar.pull === null;
    const sample =
      this.lineChoice === 'auto' &&
      this.shape !== 'notch' &&
      !this.bar.drawn &&
      !auraLit(this.aura) &&
      still &&
      !this.screenHidden;
    if (!sample) return null;
    return this.aura ? grown(this.rects.rest, kAuraReach) : this.rects.rest;
  });
  readonly bubble = $derived(
    bubbleContent(this.voiceTurn, bubbleBody(this.speech.notice, this.speech.words, this.silent)),
  );

  #subscriptions = new Subscriptions();
  #stopEffects: (() => void) | null = null;
  /** The page's own DOM listeners, removed when it stops. */
  #stops: (() => void)[] = [];
  #flashTimer: ReturnType<typeof setTimeout> | null = null;
  #meterOn = false;
  /** The page is shown: a hidden page neither keeps the core's pointer hook on nor polls the level. */
  #shown = $state(true);
  #polling = false;
  #levelGeneration = 0;
  #voiceGeneration = 0;
  #labelGeneration = 0;
  #menuGeneration = 0;
  #placeGeneration = 0;
  /** Periodic commands whose failure was logged: logged again only after they worked once. */
  #failing = new Set<string>();

  constructor(active: boolean) {
    this.active = active;
  }

  /** The element at a window point; the view sets it to the page's own hit test. */
  elementAt: (x: number, y: number) => Element | null = () => null;
  /** Ends the bar's running transitions; the view sets it (see `BarHooks.settle`). */
  settle: () => void = () => {};

  /** Starts the page's work; the function it answers stops all of it. */
  start(): () => void {
    if (!this.active) return () => {};
    this.#subscribe();
    this.#shown = !document.hidden;
    this.#domListen(document, 'visibilitychange', () => (this.#shown = !document.hidden));
    this.#domListen(window, 'storage', (event) => {
      if ((event as StorageEvent).key === kInputDeviceKey) this.#deviceChanged();
    });
    this.#stopEffects = $effect.root(() => this.#effects());
    void this.#load();
    return () => this.stop();
  }

  stop(): void {
    this.#subscriptions.dispose();
    this.#stopEffects?.();
    this.#stopEffects = null;
    for (const off of this.#stops.splice(0)) off();
    if (this.#flashTimer) clearTimeout(this.#flashTimer);
    this.speech.dispose();
    this.bar.dispose();
    this.#voiceGeneration++;
  }

  // ---- What the user does ---------------------------------------------------------------------

  /** A click on the chat's label: the onboarding while setting up, else the chats menu. */
  async projectClick(): Promise<void> {
    if (this.settingUp) {
      this.#call('open_onboarding', () => openOnboarding());
      return;
    }
    if (this.menu) {
      this.closeMenu();
      return;
    }
    const generation = ++this.#menuGeneration;
    this.bar.openDrawer();
    trackUiAction('notch', 'chats_menu');
    let chats: NotchChat[] = [];
    try {
      chats = (await invokeCommand('notch_chats')) ?? [];
      this.agents.seed(chats);
    } catch (error) {
      this.#log('notch_chats', error);
    }
    if (generation === this.#menuGeneration) this.menu = chats;
  }

  closeMenu(): void {
    this.#menuGeneration++;
    this.menu = null;
  }

  async pickChat(sid: string): Promise<void> {
    this.closeMenu();
    try {
      await invokeCommand('notch_pick_chat', { sid });
    } catch (error) {
      this.#log('notch_pick_chat', error);
      this.speech.show(errorText(error), false);
    }
  }

  async newProject(): Promise<void> {
    this.closeMenu();
    try {
      const folder = await openDialog({ title: 'Open a project folder', directory: true });
      if (typeof folder === 'string' && folder) await invokeCommand('hub_new_project', { folder });
    } catch (error) {
      this.#log('hub_new_project', error);
    }
  }

  tileClicked(tool: 'mute' | 'silent' | 'tasks' | 'hub'): void {
    trackUiAction('notch', 'icon', { icon: tool });
    if (tool === 'mute') this.toggleMute();
    else if (tool === 'silent') this.toggleSilent();
    else if (tool === 'tasks') this.#call('open_aux_window', () => openAuxWindow('board'));
    else this.#call('open_aux_window', () => openHub());
  }

  toggleMute(): void {
    const muted = !this.muted;
    invokeCommand('mic_set_muted', { muted }).then(
      () => (this.muted = muted),
      (error) => this.#log('mic_set_muted', error),
    );
  }

  toggleSilent(): void {
    const silent = !this.silent;
    invokeCommand('gemini_set_silent', { silent }).then(
      () => (this.silent = silent),
      (error) => this.#log('gemini_set_silent', error),
    );
  }

  /** A click on the bubble: clears the notice or the words, then acts on a cleared notice. */
  bubbleClicked(): void {
    const notice = this.speech.click();
    if (!notice) return;
    const action = noticeClickAction(notice, {
      stopReason: this.stopReason,
      voiceDown: this.voiceDown,
      folder: this.folder,
    });
    if (!action) return;
    if (action.kind === 'label') void this.projectClick();
    else if (action.kind === 'read')
      this.#call('lumo_message_read', () => invokeCommand('lumo_message_read', { id: action.id }));
    else if (action.kind === 'settings') this.#call('open_aux_window', () => openAuxWindow(`settings:${action.page}`));
    else if (this.folder) {
      this.stopReason = null;
      this.voiceDown = false;
      this.speech.show(kNoticeTexts.reconnecting, false);
      void this.startVoice(this.folder);
    }
  }

  handleMoved(move: HandleMove): void {
    const position: HandlePosition = {
      edge: move.edge,
      pos: move.pos,
      monitor: move.monitor,
      monitorRect: move.monitorRect,
    };
    this.handle = position;
    if (!move.done) return;
    this.handleSaved = position;
    this.#call('notch_handle_save', () => invokeCommand('notch_handle_save', { ...position }));
  }

  // ---- The voice ------------------------------------------------------------------------------

  /** Starts the live voice for a folder (after making it the active project). */
  async startVoice(folder: string): Promise<void> {
    const generation = ++this.#voiceGeneration;
    try {
      await invokeCommand('lumo_set_active', { folder });
    } catch (error) {
      this.#log('lumo_set_active', error);
    }
    if (generation !== this.#voiceGeneration) return;
    this.voiceState = null;
    let signedIn = false;
    try {
      signedIn = !!(await invokeCommand('lumo_account_status'))?.signed_in;
    } catch (error) {
      this.#log('lumo_account_status', error);
    }
    if (generation !== this.#voiceGeneration) return;
    if (signedIn) {
      try {
        await invokeCommand('gemini_start', { folder, device: storedDevice() });
        if (generation !== this.#voiceGeneration) return;
        this.voiceLive = true;
        this.voiceDown = false;
      } catch (error) {
        this.#log('gemini_start', error);
        if (generation === this.#voiceGeneration) this.voiceLive = false;
      }
    } else {
      this.voiceLive = false;
      this.#call('gemini_stop', () => invokeCommand('gemini_stop'));
      this.stopReason = 'signed_out';
      this.speech.show(kNoticeTexts.signIn, true);
    }
    await this.#labelFromActiveChat(folder);
  }

  // ---- Load, events, effects -----------------------------------------------------------------

  async #load(): Promise<void> {
    void this.#readSettings();
    void this.#readBoard();
    void this.#seedAgents();
    const pending = [
      this.#listen<boolean>('lumo://mute-changed', (muted) => (this.muted = !!muted)),
      this.#listen<boolean>('lumo://silent-changed', (silent) => (this.silent = !!silent)),
    ];
    await runAfterSubscriptions(pending, () => this.#restore(), [
      async () => (this.muted = !!(await invokeCommand('mic_muted'))),
      async () => (this.silent = !!(await invokeCommand('gemini_silent'))),
    ]).catch((error) => this.#log('last_state_restore', error));
    await this.#checkOnboarding();
    void this.#urgentMessage();
  }

  async #restore(): Promise<void> {
    let restored: { folder: string | null; voice: boolean } | null = null;
    try {
      restored = await invokeCommand('last_state_restore');
    } catch (error) {
      this.#log('last_state_restore', error);
      return;
    }
    const folder = restored?.folder;
    if (!folder) return;
    this.folder = folder;
    this.settingUp = false;
    this.label = projectOpenLabel(folder);
    if (restored?.voice) void this.startVoice(folder);
    else await this.#labelFromActiveChat(folder);
  }

  async #checkOnboarding(): Promise<void> {
    try {
      const done = await invokeCommand('onboarding_done');
      if (!done && !this.folder) {
        this.settingUp = true;
        this.label = kSettingUpLabel;
      }
    } catch (error) {
      this.#log('onboarding_done', error);
    }
  }

  async #urgentMessage(): Promise<void> {
    try {
      const { messages } = await invokeCommand('lumo_messages');
      const urgent = messages?.find((message) => message.urgent);
      if (urgent && !this.speech.notice) {
        this.speech.show(`${urgent.title ?? ''} — ${urgent.body ?? ''}`, true, undefined, {
          kind: 'urgent',
          id: urgent.id,
        });
      }
    } catch (error) {
      this.#log('lumo_messages', error);
    }
  }

  /** The bar's settings; at a talk line only the words' two, which the user may just have changed. */
  async #readSettings(wordsOnly = false): Promise<void> {
    try {
      const settings = await readSettings();
      this.#words = wordSettingsOf(settings);
      if (wordsOnly) return;
      this.shapeSetting = shapeOf(settings.notch_shape);
      this.handle = this.handleSaved = handlePosition(settings.notch_handle);
      this.lineChoice = lineChoiceOf(settings.notch_line_color);
    } catch (error) {
      this.#log('lumo_config_get', error);
    }
  }

  async #readBoard(): Promise<void> {
    try {
      this.boardOn = !!(await invokeCommand('board_visible'));
    } catch (error) {
      this.#log('board_visible', error);
    }
  }

  /** The agents' state at load, from the notch's chat list. */
  async #seedAgents(): Promise<void> {
    try {
      this.agents.seed((await invokeCommand('notch_chats')) ?? []);
    } catch (error) {
      this.#log('notch_chats', error);
    }
  }

  /** The label of the active chat, when it belongs to the folder. */
  async #labelFromActiveChat(folder: string): Promise<void> {
    const generation = ++this.#labelGeneration;
    let session: SessionLike | null = null;
    try {
      session = (await invokeCommand('session_active')) as SessionLike | null;
    } catch (error) {
      this.#log('session_active', error);
      return;
    }
    if (!session?.folder || !pathsEqual(session.folder, folder)) return;
    let workspaces: LabelWorkspace[] = [];
    if (session.workspace_id) {
      try {
        workspaces = ((await invokeCommand('workspaces_list', { folder: session.folder })) ?? []) as LabelWorkspace[];
      } catch (error) {
        this.#log('workspaces_list', error);
      }
    }
    if (generation !== this.#labelGeneration || this.folder === null || !pathsEqual(this.folder, folder)) return;
    this.label = chatLabel(session.folder, session.workspace_id, workspaces);
  }

  #openProject(folder: string): void {
    this.folder = folder;
    this.settingUp = false;
    this.label = projectOpenLabel(folder);
    void this.startVoice(folder);
  }

  #subscribe(): void {
    const on = <T>(event: string, handler: (payload: T) => void) => this.#listen<T>(event, handler);
    on<NotchPlacement>('notch://placed', (placement) => {
      if (!placement) return;
      this.placement = placement;
      this.placeState = 'placed';
    });
    on<boolean>('notch://hover', (inside) => {
      this.native = true;
      this.bar.hover(!!inside);
    });
    on<NotchPointer>('notch://pointer', (report) => {
      this.native = true;
      if (report) this.bar.pointer(report);
    });
    on<NotchInput>('notch://input', (input) => {
      this.native = true;
      if (input) this.bar.input(input);
    });
    on<{ hidden?: boolean; quiet?: boolean }>('notch://suppress', (payload) => {
      const hidden = !!payload?.hidden;
      this.quiet = !!payload?.quiet;
      if (hidden && !this.screenHidden) this.bar.screenHidden();
      this.screenHidden = hidden;
    });
    on<{ tone?: string }>(
      'notch://shade',
      (payload) => (this.shadeTone = payload?.tone === 'light' ? 'light' : 'dark'),
    );
    on<unknown>('lumo://notch-shape', (shape) => (this.shapeSetting = shapeOf(shape)));
    on<unknown>('lumo://notch-line-color', (choice) => (this.lineChoice = lineChoiceOf(choice)));
    on<boolean>('lumo://board-visible', (visible) => (this.boardOn = !!visible));
    on<string>('lumo://voice-state', (state) => (this.voiceState = state && state !== 'idle' ? state : null));
    on<VoiceLine>('lumo://voice-line', (line) => {
      if (!line) return;
      if (line.kind === 'talk') void this.#readSettings(true);
      this.speech.line(line, this.#words, this.silent);
    });
    on<VoiceTurn | null>('lumo://voice-turn', (turn) => (this.voiceTurn = turn ?? null));
    on<boolean>('lumo://bubble-hover', (inside) => this.speech.hover(!!inside));
    on<unknown>('lumo://bubble-click', () => this.bubbleClicked());
    on<string>('lumo://voice-error', (text) => {
      if (text) this.speech.show(String(text), false);
    });
    on<{ on?: boolean }>('lumo://voice-offline', (payload) => this.#connectivity(!!payload?.on, kNoticeTexts.offline));
    on<{ on?: boolean }>('lumo://voice-blocked', (payload) => this.#connectivity(!!payload?.on, kNoticeTexts.blocked));
    on<{ reason?: string }>('lumo://voice-stopped', (payload) => {
      this.stopReason = payload?.reason ?? null;
      this.voiceLive = false;
    });
    on<string | null>('lumo://voice-down', (text) => {
      this.voiceDown = true;
      this.speech.show(text ? String(text) : kNoticeTexts.down, true);
    });
    on<{ signed_in?: boolean }>('lumo://account-changed', (account) => {
      if (!account?.signed_in || this.stopReason !== 'signed_out' || !this.folder) return;
      this.stopReason = null;
      this.voiceDown = false;
      this.speech.hideNotice();
      void this.startVoice(this.folder);
    });
    on<{ folder?: string }>('lumo://open-project', (payload) => {
      if (payload?.folder) this.#openProject(payload.folder);
    });
    on<SessionLike | null>('lumo://session-changed', () => {
      if (this.folder) void this.#labelFromActiveChat(this.folder);
    });
    on<unknown>('lumo://voice-restart', () => {
      if (this.folder) void this.startVoice(this.folder);
    });
    on<unknown>('lumo://screen-flash', () => {
      this.flash = true;
      if (this.#flashTimer) clearTimeout(this.#flashTimer);
      this.#flashTimer = setTimeout(() => (this.flash = false), kFlashMs);
    });
    on<unknown>('lumo://screen-off', () => this.speech.show(kNoticeTexts.screenOff, true));
    on<QueuedSay>('lumo://onboarding-say', (say) => {
      if (say) this.speech.queued(say);
    });
    on<{ on?: boolean }>('lumo://onboarding-mic', (payload) => (this.onboardingMic = !!payload?.on));
    on<unknown>('lumo://onboarding-done', () => {
      this.onboardingMic = false;
      if (!this.folder) this.label = kDefaultLabel;
      this.settingUp = false;
    });
    on<unknown>('lumo://wave-ask', () => this.#emitWave(this.waveState));
    on<{ sid?: string; event?: { kind?: string } }>('lumo://session-event', (payload) =>
      this.agents.sessionEvent(payload),
    );
    on<{ sid?: string }>('lumo://turn-finished', (payload) => this.agents.turnFinished(payload));
    on<{ sid?: string; need?: boolean; needs?: boolean }>('lumo://attention', (payload) =>
      this.agents.attention(payload),
    );
  }

  #connectivity(on: boolean, text: string): void {
    if (on) this.speech.show(text, true);
    else if (this.speech.notice?.text === text) this.speech.show(kNoticeTexts.back, false);
  }

  #effects(): void {
    // The placement, asked for again whenever the shape, the edge or the handle changes.
    this.#onChange(
      () => wantFor(this.shape, this.handle),
      (want) => void this.#place(want),
    );
    // The areas the core's pointer hook honours, sent whenever they change.
    this.#onChange(
      () => this.areas,
      (areas) => this.#quietCall('notch_win_areas', () => invokeCommand('notch_win_areas', areas)),
    );
    this.#onChange(
      () => this.shadeRest,
      (rest) => this.#quietCall('notch_win_shade', () => invokeCommand('notch_win_shade', { rest })),
    );
    // The bubble's content, handed to the core (which relays it to the bubble's window).
    this.#onChange(
      () => this.bubble,
      (content) => this.#call('bubble_set', () => invokeCommand('bubble_set', { content })),
      null,
    );
    this.#onChange(
      () => this.waveState,
      (wave) => this.#emitWave(wave),
      'idle',
    );
    $effect(() => {
      const wanted = this.meterWanted;
      untrack(() => (wanted ? this.#meterStart() : this.#meterStop()));
    });
    // The heartbeat that keeps the core's pointer hook honouring the areas, while the page shows;
    // a page shown again beats at once, since the areas lapsed meanwhile.
    $effect(() => {
      if (!this.#shown) return;
      const beat = () => this.#quietCall('notch_win_alive', () => invokeCommand('notch_win_alive'));
      beat();
      const timer = setInterval(beat, kAliveMs);
      return () => clearInterval(timer);
    });
    // The level and the talk key, polled while the microphone is open and the page shows; once
    // it stops, nothing is heard.
    $effect(() => {
      if (!this.#shown || !this.micOpen) return;
      const timer = setInterval(() => void this.#pollLevel(), kLevelPollMs);
      return () => {
        clearInterval(timer);
        this.#levelGeneration++;
        this.energy = 0;
        this.hearing = false;
        this.keyHeld = false;
      };
    });
    // A change of shape or edge closes the drawer.
    let layout = '';
    $effect(() => {
      const now = `${this.shape}:${this.edge}`;
      if (layout && now !== layout) untrack(() => this.bar.layoutChanged());
      layout = now;
    });
  }

  /**
   * Hands `send` the value `read` derives each time it differs (by its JSON) from the last one
   * sent, or from `initial` at first: a change of what it reads that leaves it equal sends nothing.
   */
  #onChange<T>(read: () => T, send: (value: T) => void, initial?: T): void {
    let last = JSON.stringify(initial);
    $effect(() => {
      const value = read();
      const json = JSON.stringify(value);
      if (json === last) return;
      last = json;
      untrack(() => send(value));
    });
  }

  async #place(want: ReturnType<typeof wantFor>): Promise<void> {
    const generation = ++this.#placeGeneration;
    try {
      const placement = await invokeCommand('notch_win_place', { want });
      if (generation !== this.#placeGeneration || !placement) return;
      this.placement = placement;
      this.placeState = 'placed';
    } catch (error) {
      this.#log('notch_win_place', error);
      if (generation === this.#placeGeneration && !this.placement) this.placeState = 'none';
    }
  }

  #emitWave(wave: string): void {
    emit('lumo://wave', wave).catch((error) => this.#log('lumo://wave', error));
  }

  #meterStart(): void {
    if (this.#meterOn) return;
    this.#meterOn = true;
    this.#call('mic_meter_start', () => invokeCommand('mic_meter_start', { device: storedDevice() }));
  }

  #meterStop(): void {
    if (!this.voiceLive) this.energy = 0;
    if (!this.#meterOn) return;
    this.#meterOn = false;
    this.#call('mic_meter_stop', () => invokeCommand('mic_meter_stop'));
  }

  /** Another window chose another microphone: the meter restarts with it. */
  #deviceChanged(): void {
    if (this.muted || !this.folder) return;
    this.#meterOn = true;
    invokeCommand('mic_meter_stop')
      .catch((error) => this.#log('mic_meter_stop', error))
      .then(() => invokeCommand('mic_meter_start', { device: storedDevice() }))
      .catch((error) => this.#log('mic_meter_start', error));
  }

  async #pollLevel(): Promise<void> {
    if (this.#polling) return;
    this.#polling = true;
    const generation = this.#levelGeneration;
    try {
      const status = await invokeCommand('mic_status');
      this.#failing.delete('mic_status');
      if (generation !== this.#levelGeneration) return;
      this.keyHeld = !!status?.key;
      if (this.muted && !this.keyHeld) {
        this.energy = 0;
        this.hearing = false;
      } else {
        this.hearing = !!status?.hearing;
        this.energy = this.mutedLook ? 0 : smoothLevel(this.energy, Number(status?.level) || 0);
      }
    } catch (error) {
      this.#logOnce('mic_status', error);
    } finally {
      this.#polling = false;
    }
  }

  #domListen(target: EventTarget, type: string, handler: (event: Event) => void): void {
    target.addEventListener(type, handler);
    this.#stops.push(() => target.removeEventListener(type, handler));
  }

  #listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
    const pending = listen<T>(event, (e) => handler(e.payload as T));
    this.#subscriptions.add(pending);
    return pending;
  }

  #log(what: string, error: unknown): void {
    console.warn(`[notch] ${what}:`, errorText(error));
  }

  #logOnce(what: string, error: unknown): void {
    if (this.#failing.has(what)) return;
    this.#failing.add(what);
    this.#log(what, error);
  }

  /** Runs a command whose answer is not used; its failure is logged. */
  #call(what: string, run: () => Promise<unknown>): void {
    run().catch((error) => this.#log(what, error));
  }

  /** A command sent over and over: a failure is logged once until the command works again. */
  #quietCall(what: string, run: () => Promise<unknown>): void {
    run().then(
      () => this.#failing.delete(what),
      (error) => this.#logOnce(what, error),
    );
  }
}

/** The microphone chosen in the settings (another window's), or null for the default one. */
export function storedDevice(): string | null {
  try {
    return localStorage.getItem(kInputDeviceKey) || null;
  } catch {
    return null;
  }
}
