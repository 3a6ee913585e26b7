// The main window's page: the notch bar's state and everything the window labelled `main` does
// for it: placement, the areas and the heartbeat the core's pointer hook relies on, the shade
// behind the bar, the live voice for the active project, the microphone level, the speech
// bubble's content, the wave state for the other windows, and the agents' state. What the core's
// events change is in notchEvents.ts, what the page reads at load in notchReads.ts, and the
// microphone's meter and level in micMeter.ts.

import { untrack } from 'svelte';
import { invokeCommand, listen, type NotchPlacement } from '../bridge';
import { trackUiAction } from '../foundation/analytics';
import { errorText } from '../foundation/errors';
import { Subscriptions } from '../foundation/subscriptions';
import { openAuxWindow, openHub, openOnboarding } from '../foundation/windows';
import { mutedLook, waveState, kLevelPollMs } from '../display/voiceLevel';
import { openDialog } from '../input/dialogs';
import { AgentsWatch, type NotchChat } from './agents.svelte';
import { auraLit, auraOf, shadeSample, type Aura } from './aura';
import { BarController, type HandleMove } from './bar.svelte';
import {
  kDefaultHandle,
  kDefaultLabel,
  projectLabel,
  wantFor,
  type HandlePosition,
  type LineChoice,
  type VoiceTurn,
} from './barSettings';
import { CommandLog } from './commandLog';
import { barRects, edgeOf, kDefaultAnchor, kWindowSize, menuRect, notchAreas, type Rect, type Shape } from './geometry';
import { kInputDeviceKey, MicMeter, storedDevice } from './micMeter';
import { emitWave, subscribeNotch, type Listen } from './notchEvents';
import { NotchReads } from './notchReads';
import { bubbleBody, bubbleContent, kNoticeTexts, noticeClickAction, Speech } from './speech.svelte';

export const kAliveMs = 1000;

/** Where the bar stands: still asked for, placed by the core, or not placed (no desktop to place it on). */
export type PlaceState = 'waiting' | 'placed' | 'none';

export class NotchPage {
  readonly #calls = new CommandLog();
  readonly #reads: NotchReads = new NotchReads(this, this.#calls);
  readonly #meter: MicMeter = new MicMeter(this, this.#calls);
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
        this.#calls.call('show_notch_menu', () => invokeCommand('show_notch_menu', { settingUp: this.settingUp })),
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
    return shadeSample(this.rects.rest, this.aura);
  });
  readonly bubble = $derived(
    bubbleContent(this.voiceTurn, bubbleBody(this.speech.notice, this.speech.words, this.silent)),
  );

  #subscriptions = new Subscriptions();
  #stopEffects: (() => void) | null = null;
  /** The page's own DOM listeners, removed when it stops. */
  #stops: (() => void)[] = [];
  /** Subscribes to a core event until the page stops. */
  readonly #listen: Listen = <T>(event: string, handler: (payload: T) => void): Promise<() => void> => {
    const pending = listen<T>(event, (e) => handler(e.payload as T));
    this.#subscriptions.add(pending);
    return pending;
  };
  /** The page is shown: a hidden page neither keeps the core's pointer hook on nor polls the level. */
  #shown = $state(true);
  #voiceGeneration = 0;
  #menuGeneration = 0;
  #placeGeneration = 0;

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
    this.#stops.push(subscribeNotch(this, this.#reads, this.#calls, this.#listen));
    this.#shown = !document.hidden;
    this.#domListen(document, 'visibilitychange', () => (this.#shown = !document.hidden));
    this.#domListen(window, 'storage', (event) => {
      if ((event as StorageEvent).key === kInputDeviceKey) this.#meter.deviceChanged();
    });
    this.#stopEffects = $effect.root(() => this.#effects());
    void this.#reads.load(this.#listen);
    return () => this.stop();
  }

  stop(): void {
    this.#subscriptions.dispose();
    this.#stopEffects?.();
    this.#stopEffects = null;
    for (const off of this.#stops.splice(0)) off();
    this.speech.dispose();
    this.bar.dispose();
    this.#voiceGeneration++;
  }

  // ---- What the user does ---------------------------------------------------------------------

  /** A click on the chat's label: the onboarding while setting up, else the chats menu. */
  async projectClick(): Promise<void> {
    if (this.settingUp) {
      this.#calls.call('open_onboarding', () => openOnboarding());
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
      this.#calls.log('notch_chats', error);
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
      this.#calls.log('notch_pick_chat', error);
      this.speech.show(errorText(error), false);
    }
  }

  async newProject(): Promise<void> {
    this.closeMenu();
    try {
      const folder = await openDialog({ title: 'Open a project folder', directory: true });
      if (typeof folder === 'string' && folder) await invokeCommand('hub_new_project', { folder });
    } catch (error) {
      this.#calls.log('hub_new_project', error);
    }
  }

  tileClicked(tool: 'mute' | 'silent' | 'tasks' | 'hub'): void {
    trackUiAction('notch', 'icon', { icon: tool });
    if (tool === 'mute') this.toggleMute();
    else if (tool === 'silent') this.toggleSilent();
    else if (tool === 'tasks') this.#calls.call('open_aux_window', () => openAuxWindow('board'));
    else this.#calls.call('open_aux_window', () => openHub());
  }

  toggleMute(): void {
    const muted = !this.muted;
    invokeCommand('mic_set_muted', { muted }).then(
      () => (this.muted = muted),
      (error) => this.#calls.log('mic_set_muted', error),
    );
  }

  toggleSilent(): void {
    const silent = !this.silent;
    invokeCommand('gemini_set_silent', { silent }).then(
      () => (this.silent = silent),
      (error) => this.#calls.log('gemini_set_silent', error),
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
      this.#calls.call('lumo_message_read', () => invokeCommand('lumo_message_read', { id: action.id }));
    else if (action.kind === 'settings')
      this.#calls.call('open_aux_window', () => openAuxWindow(`settings:${action.page}`));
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
    this.#calls.call('notch_handle_save', () => invokeCommand('notch_handle_save', { ...position }));
  }

  // ---- The voice ------------------------------------------------------------------------------

  /** Starts the live voice for a folder (after making it the active project). */
  async startVoice(folder: string): Promise<void> {
    const generation = ++this.#voiceGeneration;
    try {
      await invokeCommand('lumo_set_active', { folder });
    } catch (error) {
      this.#calls.log('lumo_set_active', error);
    }
    if (generation !== this.#voiceGeneration) return;
    this.voiceState = null;
    let signedIn = false;
    try {
      signedIn = !!(await invokeCommand('lumo_account_status'))?.signed_in;
    } catch (error) {
      this.#calls.log('lumo_account_status', error);
    }
    if (generation !== this.#voiceGeneration) return;
    if (signedIn) {
      try {
        await invokeCommand('gemini_start', { folder, device: storedDevice() });
        if (generation !== this.#voiceGeneration) return;
        this.voiceLive = true;
        this.voiceDown = false;
      } catch (error) {
        this.#calls.log('gemini_start', error);
        if (generation === this.#voiceGeneration) this.voiceLive = false;
      }
    } else {
      this.voiceLive = false;
      this.#calls.call('gemini_stop', () => invokeCommand('gemini_stop'));
      this.stopReason = 'signed_out';
      this.speech.show(kNoticeTexts.signIn, true);
    }
    await this.#reads.labelFromActiveChat(folder);
  }

  // ---- Effects -------------------------------------------------------------------------------

  #effects(): void {
    // The placement, asked for again whenever the shape, the edge or the handle changes.
    this.#onChange(
      () => wantFor(this.shape, this.handle),
      (want) => void this.#place(want),
    );
    // The areas the core's pointer hook honours, sent whenever they change.
    this.#onChange(
      () => this.areas,
      (areas) => this.#calls.quietCall('notch_win_areas', () => invokeCommand('notch_win_areas', areas)),
    );
    this.#onChange(
      () => this.shadeRest,
      (rest) => this.#calls.quietCall('notch_win_shade', () => invokeCommand('notch_win_shade', { rest })),
    );
    // The bubble's content, handed to the core (which relays it to the bubble's window).
    this.#onChange(
      () => this.bubble,
      (content) => this.#calls.call('bubble_set', () => invokeCommand('bubble_set', { content })),
      null,
    );
    this.#onChange(
      () => this.waveState,
      (wave) => emitWave(this.#calls, wave),
      'idle',
    );
    $effect(() => {
      const wanted = this.meterWanted;
      untrack(() => (wanted ? this.#meter.start() : this.#meter.stop()));
    });
    // The heartbeat that keeps the core's pointer hook honouring the areas, while the page shows;
    // a page shown again beats at once, since the areas lapsed meanwhile.
    $effect(() => {
      if (!this.#shown) return;
      const beat = () => this.#calls.quietCall('notch_win_alive', () => invokeCommand('notch_win_alive'));
      beat();
      const timer = setInterval(beat, kAliveMs);
      return () => clearInterval(timer);
    });
    // The level and the talk key, polled while the microphone is open and the page shows; once
    // it stops, nothing is heard.
    $effect(() => {
      if (!this.#shown || !this.micOpen) return;
      const timer = setInterval(() => void this.#meter.poll(), kLevelPollMs);
      return () => {
        clearInterval(timer);
        this.#meter.pollingStopped();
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
      this.#calls.log('notch_win_place', error);
      if (generation === this.#placeGeneration && !this.placement) this.placeState = 'none';
    }
  }

  #domListen(target: EventTarget, type: string, handler: (event: Event) => void): void {
    target.addEventListener(type, handler);
    this.#stops.push(() => target.removeEventListener(type, handler));
  }
}
