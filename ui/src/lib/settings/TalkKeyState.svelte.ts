// The Voice page's talk key: whether it is on, which key it is and how long it is held before
// talking, and the recording of a new key or chord from what the user presses.

import { invokeCommand, listen, type FnKeyStatus, type Settings, type TalkKey } from '../bridge';
import { errorText } from '../foundation/errors';
import { writeSetting } from '../foundation/settings';
import { notSaved } from './warn';
import { ChordRecorder } from '../input/ChordRecorder';
import { virtualKey } from '../input/keys';
import { kDefaultTalkKeyName, kTalkKeyOptions, talkKeyWaitMs, withLogoKey, type TalkKeyOption } from '../input/talkKey';

export const kRecordingPrompt = 'Press a key or two…';
const kRecordingHelp =
  'Press the key, or two keys together, then let go. Keys that do nothing on their own work: Right Ctrl, Left Ctrl, Right Alt, F13 to F24, Pause, Ctrl+Win, Shift+Win, Alt+Win, or Ctrl, Shift or Alt with F13 to F24. Esc cancels.';

/** What the page says while a key is recorded, the logo key in the system's word (`logoKey`). */
export function recordingHelp(logoKey: string): string {
  return withLogoKey(kRecordingHelp, logoKey);
}

/** The hold before talking as the page shows it: seconds with one decimal. */
export function waitLabel(ms: number): string {
  return (Math.round(talkKeyWaitMs(ms) / 100) / 10).toFixed(1) + ' s';
}

export class TalkKeyState {
  /** The `fn_key` setting: the talk key is on. */
  enabled = $state(false);
  key = $state('rctrl');
  label = $state(kDefaultTalkKeyName);
  waitMs = $state(500);
  status = $state<FnKeyStatus | null>(null);
  recording = $state(false);
  /** The core's text when the recorded key was refused; empty for none. */
  recordError = $state('');
  menuOpen = $state(false);
  readonly option: TalkKeyOption | undefined = $derived(kTalkKeyOptions.find((o) => o.key === this.key));
  #recorder = new ChordRecorder();
  /** The system's word for the logo key, in the options' labels. */
  readonly logoKey: string;

  constructor(logoKey: string) {
    this.logoKey = logoKey;
  }

  /** An option's label as the menu and the button show it. */
  optionLabel(option: TalkKeyOption): string {
    return withLogoKey(option.label, this.logoKey);
  }

  applySettings(settings: Settings): void {
    this.enabled = settings.fn_key === true;
    if (typeof settings.talk_key === 'string') this.key = settings.talk_key;
    this.waitMs = talkKeyWaitMs(settings.talk_key_wait_ms);
  }

  async loadKey(): Promise<void> {
    try {
      const talkKey = await invokeCommand('talk_key_get');
      if (talkKey) this.#take(talkKey);
    } catch (error) {
      console.warn('[settings] talk_key_get', error);
    }
  }

  async loadStatus(): Promise<void> {
    try {
      const status = await invokeCommand('fn_key_status');
      this.status = status;
      if (typeof status?.enabled === 'boolean') this.enabled = status.enabled;
    } catch (error) {
      console.warn('[settings] fn_key_status', error);
    }
  }

  async setEnabled(on: boolean): Promise<void> {
    this.enabled = on;
    if (!on) await this.stopRecording();
    await writeSetting('fn_key', on).catch(notSaved);
    await this.loadStatus();
  }

  async pick(option: string): Promise<void> {
    this.menuOpen = false;
    this.key = option;
    const picked = kTalkKeyOptions.find((o) => o.key === option);
    if (picked) this.label = this.optionLabel(picked);
    await writeSetting('talk_key', option).catch(notSaved);
    await Promise.all([this.loadKey(), this.loadStatus()]);
  }

  setWait(value: number): void {
    this.waitMs = talkKeyWaitMs(value);
    writeSetting('talk_key_wait_ms', this.waitMs).catch(notSaved);
  }

  /** The Key button: stops a recording, else opens or closes the options menu. */
  pressKey(): void {
    if (this.recording) void this.stopRecording();
    else this.menuOpen = !this.menuOpen;
  }

  async startRecording(): Promise<void> {
    this.menuOpen = false;
    if (this.recording) return;
    this.recording = true;
    this.recordError = '';
    this.#recorder = new ChordRecorder();
    await invokeCommand('talk_key_recording', { on: true }).catch((error) => {
      console.warn('[settings] talk_key_recording', error);
    });
  }

  /** Ends a recording, telling the core; nothing when none runs. */
  async stopRecording(): Promise<void> {
    if (!this.recording) return;
    this.recording = false;
    this.#recorder.reset();
    await invokeCommand('talk_key_recording', { on: false }).catch((error) => {
      console.warn('[settings] talk_key_recording', error);
    });
  }

  /**
   * A key-down or key-up anywhere in the window. While recording, the page alone gets it: Escape
   * cancels, and other keys with a virtual-key code go to the chord recorder; the chord it gives
   * back is sent to the core as the new talk key. Otherwise Escape closes an open menu. True when
   * the key was taken.
   */
  onKey(event: KeyboardEvent): boolean {
    if (!this.recording) return this.#closeMenuOnEscape(event);
    event.preventDefault();
    event.stopImmediatePropagation();
    const down = event.type === 'keydown';
    if (down && event.key === 'Escape') {
      void this.stopRecording();
      return true;
    }
    const vk = virtualKey(event.code);
    if (vk === 0) return true;
    if (down) {
      this.#recorder.down(vk);
      return true;
    }
    const chord = this.#recorder.up(vk);
    if (chord) void this.#record(chord);
    return true;
  }

  /** Follows the window: a lost focus ends a recording and closes the menu, a regained one reloads the status. */
  attach(target: Window): () => void {
    const onKey = (event: KeyboardEvent) => this.onKey(event);
    const onBlur = () => {
      this.menuOpen = false;
      void this.stopRecording();
    };
    const onFocus = () => void this.loadStatus();
    const capture = { capture: true };
    target.addEventListener('keydown', onKey, capture);
    target.addEventListener('keyup', onKey, capture);
    target.addEventListener('blur', onBlur);
    target.addEventListener('focus', onFocus);
    const unlisten = listen('lumo://fn-key-changed', () => void this.loadStatus());
    return () => {
      target.removeEventListener('keydown', onKey, capture);
      target.removeEventListener('keyup', onKey, capture);
      target.removeEventListener('blur', onBlur);
      target.removeEventListener('focus', onFocus);
      unlisten.then(
        (off) => off(),
        () => {},
      );
      void this.stopRecording();
    };
  }

  // Escape closes an open menu, and goes no further.
  #closeMenuOnEscape(event: KeyboardEvent): boolean {
    if (!this.menuOpen || event.type !== 'keydown' || event.key !== 'Escape') return false;
    event.preventDefault();
    event.stopImmediatePropagation();
    this.menuOpen = false;
    return true;
  }

  async #record(keys: number[]): Promise<void> {
    try {
      this.#take(await invokeCommand('talk_key_record', { keys }));
      this.recordError = '';
    } catch (error) {
      this.recordError = errorText(error);
    } finally {
      await this.stopRecording();
    }
  }

  #take(talkKey: TalkKey): void {
    this.key = talkKey.key;
    if (talkKey.label) this.label = talkKey.label;
    this.waitMs = talkKeyWaitMs(talkKey.wait_ms);
  }
}
