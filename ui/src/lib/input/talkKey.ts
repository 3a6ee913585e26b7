// The talk key's options, texts and wait, and the default hotkeys, as the settings and the windows
// show them.

export interface TalkKeyOption {
  key: string;
  label: string;
  note?: string;
  vks: readonly number[];
}

export const kTalkKeyOptions: readonly TalkKeyOption[] = [
  { key: 'rctrl', label: 'Right Ctrl', vks: [163] },
  { key: 'ctrl_win', label: 'Ctrl+Win', vks: [17, 91] },
  {
    key: 'ralt',
    label: 'Right Alt',
    note: 'On many keyboard layouts Right Alt is AltGr, which types characters like € and @ — holding it to talk then gets in the way of typing them.',
    vks: [165],
  },
  {
    key: 'x1',
    label: 'Mouse button X1',
    note: 'While voice is on, the side button talks instead of going Back in browsers. With voice off it goes Back as always.',
    vks: [],
  },
  {
    key: 'x2',
    label: 'Mouse button X2',
    note: 'While voice is on, the side button talks instead of going Forward in browsers. With voice off it goes Forward as always.',
    vks: [],
  },
];

/** A text of the talk key's with the logo key ("Win") in the system's word for it (`logoKey`). */
export function withLogoKey(text: string, logoKey: string): string {
  return text.replace(/\bWin\b/g, logoKey);
}

/** The virtual keys of a talk-key setting: an option's keys, or a recorded "keys:A" or "keys:A+B". */
export function talkKeyVks(value: unknown): number[] {
  if (typeof value !== 'string') return [];
  const option = kTalkKeyOptions.find((o) => o.key === value);
  if (option) return [...option.vks];
  const match = /^keys:([0-9]+)(?:\+([0-9]+))?$/.exec(value);
  if (!match) return [];
  return match
    .slice(1)
    .filter((part): part is string => part !== undefined)
    .map(Number);
}

export const kDefaultTalkKeyName = 'Right Ctrl';

export interface TalkKeyTexts {
  label: string;
  aboutName: string;
  explanation: string;
  note: string;
  hint: string;
}

export function talkKeyTexts(name: string = kDefaultTalkKeyName): TalkKeyTexts {
  return {
    label: 'Talk key',
    aboutName: 'About the talk key',
    explanation:
      'Hold ' +
      name +
      " to talk. Lumo starts listening the moment you press it, and once you've held it alone for the wait it streams what you say as you speak — the first words included. Double-tap keeps the mic on; tap to mute. " +
      name +
      ' with another key, a click or the wheel is a shortcut as always: during the wait nothing is sent; after it the mic goes back off.',
    note: 'Holding the talk key never ends your turn.',
    hint: 'Hold ' + name + ' to talk',
  };
}

/** The talk-key wait in milliseconds: a finite value rounded and held to 200–2000, else 500. */
export function talkKeyWaitMs(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 500;
  return Math.min(2000, Math.max(200, Math.round(value)));
}

const kHotkeyPrefix = 'CmdOrCtrl+Alt+Shift';

export const kDefaultHotkeys = {
  next_session_hotkey: kHotkeyPrefix + '+]',
  prev_session_hotkey: kHotkeyPrefix + '+[',
  progress_hotkey: kHotkeyPrefix + '+T',
  screenshot_hotkey: kHotkeyPrefix + '+9',
} as const;
