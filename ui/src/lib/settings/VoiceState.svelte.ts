// The Voice page's state apart from the talk key: the microphone (kept in the page's local
// storage) and the speaker (kept in the settings), the device's echo and sensitivity profile, the
// languages with their picker and delayed save, and the page's on/off and choice settings.

import { invokeCommand, listen, type Settings } from '../bridge';
import { readSettings, writeSetting } from '../foundation/settings';
import { matchChosenDevice, type AudioDeviceList } from './devices';
import { matchLanguages, storedLanguages, type LanguageMatches } from './languages';
import { notSaved, warn } from './warn';

export const kInputDeviceKey = 'lumo.inputDevice';
export const kInputDeviceNameKey = 'lumo.inputDeviceName';
export const kLanguageSaveDelayMs = 700;

/** The page's on/off settings and whether each is on while unset. */
export const kVoiceSwitchDefaults = {
  voice_level: false,
  review_before_send: false,
  process_transcript: false,
  vocab_lookup: true,
  notch_show_lumo: true,
  notch_show_you: true,
  voice_mega: false,
  voice_send_check: true,
  voice_watchdog: true,
} as const;

export type VoiceSwitch = keyof typeof kVoiceSwitchDefaults;

// The voice modes "One voice for all chats" replaced; it shows off while any of them is on.
const kRetiredModes = ['voice_router', 'voice_super', 'voice_super_plus'] as const;

export type PauseWait = 'quick' | 'normal' | 'patient';
export type EchoChoice = 'auto' | 'on' | 'off';
export type Sensitivity = 'low' | 'medium' | 'high';

export interface DeviceProfile {
  echo: EchoChoice;
  echo_on: boolean;
  sens: Sensitivity;
}

export type VoiceMenu = 'mic' | 'speaker' | 'echo' | 'sens' | 'pause';

function switchValue(settings: Settings, key: VoiceSwitch): boolean {
  return kVoiceSwitchDefaults[key] ? settings[key] !== false : settings[key] === true;
}

export function pauseWaitOf(value: unknown): PauseWait {
  return value === 'quick' || value === 'patient' ? value : 'normal';
}

export class VoiceState {
  switches = $state<Record<VoiceSwitch, boolean>>({ ...kVoiceSwitchDefaults });
  /** A retired voice mode is on in the settings. */
  retiredMode = $state(false);
  pauseWait = $state<PauseWait>('normal');
  outputDevice = $state('');
  outputDeviceName = $state('');
  inputDevice = $state('');
  inputDeviceName = $state('');
  devices = $state.raw<AudioDeviceList | null>(null);
  profile = $state<DeviceProfile>({ echo: 'auto', echo_on: true, sens: 'medium' });
  languages = $state<string[]>([]);
  pickerOpen = $state(false);
  query = $state('');
  menu = $state<VoiceMenu | null>(null);
  /** The Voice log was just cleared: the button says so for a moment. */
  logCleared = $state(false);
  /** The settings as the page read them when it opened (the talk key's rows take theirs from it). */
  settings = $state.raw<Settings | null>(null);
  readonly matches: LanguageMatches = $derived(matchLanguages(this.query, this.languages));
  readonly megaShown: boolean = $derived(this.switches.voice_mega && !this.retiredMode);
  #settingsRead: Promise<void> | null = null;
  #languageTimer: ReturnType<typeof setTimeout> | null = null;

  readonly storage: Storage;

  constructor(storage: Storage) {
    this.storage = storage;
    this.inputDevice = storage.getItem(kInputDeviceKey) ?? '';
    this.inputDeviceName = storage.getItem(kInputDeviceNameKey) ?? '';
  }

  applySettings(settings: Settings): void {
    for (const key of Object.keys(kVoiceSwitchDefaults) as VoiceSwitch[])
      this.switches[key] = switchValue(settings, key);
    this.retiredMode = kRetiredModes.some((key) => settings[key] === true);
    this.pauseWait = pauseWaitOf(settings.pause_wait);
    this.outputDevice = typeof settings.output_device === 'string' ? settings.output_device : '';
    this.outputDeviceName = typeof settings.output_device_name === 'string' ? settings.output_device_name : '';
    this.languages = storedLanguages(settings.voice_languages);
  }

  /** Reads the settings; the device matching of every later list load waits for it. */
  load(): Promise<void> {
    this.#settingsRead = readSettings().then((settings) => {
      this.settings = settings;
      this.applySettings(settings);
    }, warn('lumo_config_get'));
    return Promise.all([this.#settingsRead, this.loadDevices(), this.loadProfile()]).then(() => {});
  }

  async loadDevices(): Promise<void> {
    let list: AudioDeviceList;
    try {
      list = await invokeCommand('audio_devices');
    } catch (error) {
      warn('audio_devices')(error);
      return;
    }
    await this.#settingsRead;
    this.devices = list;
    const mic = matchChosenDevice(list, list.inputs, this.inputDevice, this.inputDeviceName);
    if (mic.id !== undefined) this.inputDevice = mic.id;
    if (mic.id !== undefined || mic.name !== undefined)
      this.#storeMic(this.inputDevice, mic.name ?? this.inputDeviceName);
    const speaker = matchChosenDevice(list, list.outputs, this.outputDevice, this.outputDeviceName);
    if (speaker.id !== undefined) {
      this.outputDevice = speaker.id;
      writeSetting('output_device', speaker.id).catch(notSaved);
    }
    if (speaker.name !== undefined) {
      this.outputDeviceName = speaker.name;
      writeSetting('output_device_name', speaker.name).catch(notSaved);
    }
  }

  async loadProfile(): Promise<void> {
    try {
      const profile = await invokeCommand('voice_device_get', { input: this.inputDevice || null });
      if (profile) this.profile = profile;
    } catch (error) {
      warn('voice_device_get')(error);
    }
  }

  /** Picks the microphone; the empty id is the system default. */
  async chooseMic(id: string, label: string): Promise<void> {
    this.inputDevice = id;
    this.#storeMic(id, id === '' ? '' : label);
    this.menu = null;
    await this.loadProfile();
  }

  async chooseSpeaker(id: string, label: string): Promise<void> {
    this.outputDevice = id;
    this.outputDeviceName = id === '' ? '' : label;
    this.menu = null;
    await writeSetting('output_device', id).catch(notSaved);
    await writeSetting('output_device_name', this.outputDeviceName).catch(notSaved);
    await this.loadProfile();
  }

  async setEcho(echo: EchoChoice): Promise<void> {
    this.menu = null;
    await this.#setProfile({ input: this.inputDevice || null, echo, sens: null });
  }

  async setSensitivity(sens: Sensitivity): Promise<void> {
    this.menu = null;
    await this.#setProfile({ input: this.inputDevice || null, echo: null, sens });
  }

  /** Opens a menu, or closes it when it is open; the sensitivity menu stays shut while echo cancelling is off. */
  toggleMenu(menu: VoiceMenu): void {
    if (menu === 'sens' && !this.profile.echo_on) return;
    this.menu = this.menu === menu ? null : menu;
  }

  setPauseWait(value: PauseWait): void {
    this.menu = null;
    this.pauseWait = value;
    writeSetting('pause_wait', value).catch(notSaved);
  }

  setSwitch(key: VoiceSwitch, on: boolean): void {
    this.switches[key] = on;
    if (key === 'voice_mega' && on) this.retiredMode = false;
    writeSetting(key, on).catch(notSaved);
  }

  openPicker(): void {
    this.pickerOpen = true;
    this.query = '';
  }

  closePicker(): void {
    this.pickerOpen = false;
    this.query = '';
    this.flushLanguages();
  }

  addLanguage(code: string): void {
    if (this.languages.includes(code)) return;
    this.languages = [...this.languages, code];
    this.query = '';
    this.#scheduleLanguages();
  }

  removeLanguage(code: string): void {
    this.languages = this.languages.filter((c) => c !== code);
    this.#scheduleLanguages();
  }

  /** Enter in the search field adds the sure match. */
  addSureMatch(): void {
    const first = this.matches.list[0];
    if (this.matches.sure && first) this.addLanguage(first.code);
  }

  /** Saves a language change that waits for its timer. */
  flushLanguages(): void {
    if (this.#languageTimer === null) return;
    clearTimeout(this.#languageTimer);
    this.#languageTimer = null;
    writeSetting('voice_languages', [...this.languages]).catch(notSaved);
  }

  async clearVoiceLog(confirmed: Promise<boolean>): Promise<void> {
    if (!(await confirmed)) return;
    try {
      await invokeCommand('voice_log_clear');
    } catch (error) {
      warn('voice_log_clear')(error);
      return;
    }
    this.logCleared = true;
    setTimeout(() => (this.logCleared = false), 2500);
  }

  /**
   * Escape closes the picker (saving its change), else an open menu; true when it was taken.
   * The talk key's recording takes its keys before this sees them.
   */
  onEscape(): boolean {
    if (this.pickerOpen) {
      this.closePicker();
      return true;
    }
    if (this.menu !== null) {
      this.menu = null;
      return true;
    }
    return false;
  }

  /** Follows the device events and the window's focus; the returned function undoes it. */
  attach(target: Window): () => void {
    const reload = () => {
      void this.loadDevices();
      void this.loadProfile();
    };
    const onBlur = () => this.flushLanguages();
    target.addEventListener('focus', reload);
    target.addEventListener('blur', onBlur);
    const unlisten = listen('lumo://audio-devices-changed', reload);
    return () => {
      target.removeEventListener('focus', reload);
      target.removeEventListener('blur', onBlur);
      unlisten.then(
        (off) => off(),
        () => {},
      );
      this.flushLanguages();
    };
  }

  #scheduleLanguages(): void {
    if (this.#languageTimer !== null) clearTimeout(this.#languageTimer);
    this.#languageTimer = setTimeout(() => {
      this.#languageTimer = null;
      writeSetting('voice_languages', [...this.languages]).catch(notSaved);
    }, kLanguageSaveDelayMs);
  }

  #storeMic(id: string, name: string): void {
    this.inputDeviceName = name;
    if (id === '') {
      this.storage.removeItem(kInputDeviceKey);
      this.storage.removeItem(kInputDeviceNameKey);
      return;
    }
    this.storage.setItem(kInputDeviceKey, id);
    this.storage.setItem(kInputDeviceNameKey, name);
  }

  async #setProfile(args: { input: string | null; echo: EchoChoice | null; sens: Sensitivity | null }): Promise<void> {
    if (args.echo) this.profile.echo = args.echo;
    if (args.sens) this.profile.sens = args.sens;
    try {
      const profile = await invokeCommand('voice_device_set', args);
      if (profile) this.profile = profile;
    } catch (error) {
      warn('voice_device_set')(error);
    }
  }
}
