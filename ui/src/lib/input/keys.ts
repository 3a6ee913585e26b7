// Reading key events the way Windows names keys: the letter and digit of a key whatever the
// keyboard layout, and the Windows virtual-key code of a physical key, which the core's talk key
// and hotkeys are written in.

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/**
 * The letter a–z of a key event: its key when that is a Latin letter, else for a letter of another
 * script the letter of the physical key; null otherwise.
 */
export function keyLetter(event: Pick<KeyLike, 'key' | 'code'>): string | null {
  const key = event.key;
  if (/^[a-zA-Z]$/.test(key)) return key.toLowerCase();
  if ([...key].length === 1 && /^\p{L}$/u.test(key)) {
    const match = /^Key([A-Z])$/.exec(event.code);
    if (match) return match[1]!.toLowerCase();
  }
  return null;
}

/** The digit 1–9 of a key event's physical key, else 0. */
export function keyDigit(event: Pick<KeyLike, 'code'>): number {
  const match = /^Digit([1-9])$/.exec(event.code);
  return match ? Number(match[1]) : 0;
}

/** Ctrl without Alt or the Windows key: the modifier of the application's own shortcuts. */
export function isPrimaryModifier(event: Pick<KeyLike, 'ctrlKey' | 'altKey' | 'metaKey'>): boolean {
  return event.ctrlKey && !event.altKey && !event.metaKey;
}

const kNamedKeys: Record<string, number> = {
  Backspace: 8,
  Tab: 9,
  Enter: 13,
  NumpadEnter: 13,
  Pause: 19,
  CapsLock: 20,
  Escape: 27,
  Space: 32,
  PageUp: 33,
  PageDown: 34,
  End: 35,
  Home: 36,
  ArrowLeft: 37,
  ArrowUp: 38,
  ArrowRight: 39,
  ArrowDown: 40,
  PrintScreen: 44,
  Insert: 45,
  Delete: 46,
  MetaLeft: 91,
  OSLeft: 91,
  MetaRight: 92,
  OSRight: 92,
  ContextMenu: 93,
  NumpadMultiply: 106,
  NumpadAdd: 107,
  NumpadSubtract: 109,
  NumpadDecimal: 110,
  NumpadDivide: 111,
  NumLock: 144,
  ScrollLock: 145,
  ShiftLeft: 160,
  ShiftRight: 161,
  ControlLeft: 162,
  ControlRight: 163,
  AltLeft: 164,
  AltRight: 165,
  BrowserBack: 166,
  BrowserForward: 167,
  BrowserRefresh: 168,
  BrowserStop: 169,
  BrowserSearch: 170,
  BrowserFavorites: 171,
  BrowserHome: 172,
  AudioVolumeMute: 173,
  AudioVolumeDown: 174,
  AudioVolumeUp: 175,
  MediaTrackNext: 176,
  MediaTrackPrevious: 177,
  MediaStop: 178,
  MediaPlayPause: 179,
  LaunchMail: 180,
  MediaSelect: 181,
  LaunchApp1: 182,
  LaunchApp2: 183,
  Semicolon: 186,
  Equal: 187,
  Comma: 188,
  Minus: 189,
  Period: 190,
  Slash: 191,
  Backquote: 192,
  BracketLeft: 219,
  Backslash: 220,
  BracketRight: 221,
  Quote: 222,
  IntlBackslash: 226,
};

/** The Windows virtual-key code of a physical key code, or 0 when it has none. */
export function virtualKey(code: string): number {
  const named = kNamedKeys[code];
  if (named !== undefined) return named;
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1]!.charCodeAt(0);
  match = /^Digit([0-9])$/.exec(code);
  if (match) return 48 + Number(match[1]);
  match = /^Numpad([0-9])$/.exec(code);
  if (match) return 96 + Number(match[1]);
  match = /^F([0-9]{1,2})$/.exec(code);
  if (match) {
    const n = Number(match[1]);
    if (n >= 1 && n <= 24) return 111 + n;
  }
  return 0;
}

/** Whether a key matches a configured key: the generic Ctrl, Shift, Alt and Windows codes match either side. */
export function vkMatches(configured: number, vk: number): boolean {
  if (vk === 0) return false;
  switch (configured) {
    case 17:
      return vk === 17 || vk === 162 || vk === 163;
    case 16:
      return vk === 16 || vk === 160 || vk === 161;
    case 18:
      return vk === 18 || vk === 164 || vk === 165;
    case 91:
      return vk === 91 || vk === 92;
    default:
      return vk === configured;
  }
}
