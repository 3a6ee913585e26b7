// The Shortcuts page's state: the four hotkeys and the screenshot switch as the settings hold
// them, the talk key's name, and the recording of a new hotkey from the next key press.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import { readSettings, writeSetting } from '../foundation/settings';
import { notSaved } from './warn';
import { hotkeyFromEvent } from '../input/shortcuts';
import { kDefaultHotkeys, kDefaultTalkKeyName } from '../input/talkKey';
import { hotkeyConflict, hotkeysFromSettings, type HotkeyKey, type Hotkeys } from './hotkeys';

export class ShortcutsState {
  hotkeys = $state<Hotkeys>({ ...kDefaultHotkeys });
  allDisplays = $state(false);
  talkKeyName = $state(kDefaultTalkKeyName);
  /** The hotkey being recorded, or null. */
  recording = $state<HotkeyKey | null>(null);
  error = $state('');
  /** The system's word for the logo key, in the hotkeys' labels. */
  readonly logoKey: string;

  constructor(logoKey: string) {
    this.logoKey = logoKey;
  }

  /** Reads the settings and the talk key; a failed read leaves the defaults. */
  async load(): Promise<void> {
    await Promise.all([
      readSettings().then(
        (settings) => {
          this.hotkeys = hotkeysFromSettings(settings);
          this.allDisplays = settings.screenshot_all_displays === true;
        },
        (error) => console.warn('[settings] lumo_config_get', error),
      ),
      invokeCommand('talk_key_get').then(
        (talkKey) => {
          if (talkKey?.label) this.talkKeyName = talkKey.label;
        },
        (error) => console.warn('[settings] talk_key_get', error),
      ),
    ]);
  }

  /** A click on a hotkey's key cap: starts recording it, or stops when it is the one recording. */
  toggle(key: HotkeyKey): void {
    this.error = '';
    this.recording = this.recording === key ? null : key;
  }

  setAllDisplays(on: boolean): void {
    this.allDisplays = on;
    writeSetting('screenshot_all_displays', on).catch(notSaved);
  }

  /**
   * A key press anywhere in the window. While a hotkey records, the page takes every key-down:
   * Escape stops, a press that makes no hotkey is ignored, a hotkey another one has is refused
   * with a message, and any other becomes the new hotkey and is sent to the core.
   */
  onKeyDown(event: KeyboardEvent): void {
    const key = this.recording;
    if (!key) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.key === 'Escape') {
      this.recording = null;
      return;
    }
    const accelerator = hotkeyFromEvent(event);
    if (!accelerator) return;
    const conflict = hotkeyConflict(this.hotkeys, key, accelerator, this.logoKey);
    if (conflict) {
      this.error = conflict;
      return;
    }
    this.hotkeys = { ...this.hotkeys, [key]: accelerator };
    this.recording = null;
    invokeCommand('set_hotkey', { key, accelerator }).catch((error) => {
      this.error = errorText(error);
    });
  }
}
