// Shortcut texts: the Mac glyphs the views write turned into Windows words, hotkeys (accelerator
// strings) made from key events, and their labels.

import { kDefaultHotkeys } from './talkKey';
import type { KeyLike } from './keys';

const kModifierGlyphs: Record<string, 'Ctrl' | 'Alt' | 'Shift'> = {
  '⌃': 'Ctrl',
  '⌘': 'Ctrl',
  '⌥': 'Alt',
  '⇧': 'Shift',
};
const kKeyGlyphs: Record<string, string> = {
  '↩': 'Enter',
  '⏎': 'Enter',
  '⌫': 'Backspace',
  '⌦': 'Delete',
  '⎋': 'Esc',
  '⇥': 'Tab',
};
const kModifierOrder = ['Ctrl', 'Alt', 'Shift'] as const;

/** Turns each run of ⌃ ⌥ ⇧ ⌘ and the key after it into words joined by "+": "⌘⇧K" → "Ctrl+Shift+K". */
export function shortcutLabel(text: string): string {
  const chars = [...text];
  let out = '';
  for (let i = 0; i < chars.length;) {
    if (!(chars[i]! in kModifierGlyphs)) {
      out += chars[i++];
      continue;
    }
    const mods = new Set<string>();
    while (i < chars.length && chars[i]! in kModifierGlyphs) mods.add(kModifierGlyphs[chars[i++]!]!);
    const parts: string[] = kModifierOrder.filter((m) => mods.has(m));
    if (i < chars.length) {
      const key = chars[i++]!;
      parts.push(kKeyGlyphs[key] ?? key);
    }
    out += parts.join('+');
  }
  return out;
}

/** The quit shortcut as the menus show it. */
export const kQuitShortcut = shortcutLabel('⌘Q');

/** An accelerator string from a key event, or null for a key that cannot be one. */
export function hotkeyFromEvent(event: KeyLike): string | null {
  const mods: string[] = [];
  if (event.ctrlKey) mods.push('CmdOrCtrl');
  if (event.metaKey) mods.push('Super');
  if (event.altKey) mods.push('Alt');
  if (event.shiftKey) mods.push('Shift');
  if (mods.length === 0) return null;
  const key = hotkeyKey(event.code);
  return key === null ? null : [...mods, key].join('+');
}

const kPunctuation: Record<string, string> = {
  BracketLeft: '[',
  BracketRight: ']',
  Comma: ',',
  Period: '.',
  Slash: '/',
};

function hotkeyKey(code: string): string | null {
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1]!;
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1]!;
  match = /^F([0-9]{1,2})$/.exec(code);
  if (match && Number(match[1]) >= 1 && Number(match[1]) <= 24) return code;
  return kPunctuation[code] ?? null;
}

const kHotkeyNames: Record<string, string> = {
  cmdorctrl: 'Ctrl',
  commandorcontrol: 'Ctrl',
  cmdorcontrol: 'Ctrl',
  ctrl: 'Ctrl',
  control: 'Ctrl',
  alt: 'Alt',
  option: 'Alt',
  shift: 'Shift',
};
// The names of the key with the system's logo, which the label gives in the system's word.
const kLogoKeyNames = new Set(['cmd', 'command', 'super', 'meta']);

/**
 * A hotkey's label, the logo key named `logoKey` (the system's word for it): "CmdOrCtrl+Super+K"
 * → "Ctrl+Win+K" on Windows, "Ctrl+Super+K" on Linux.
 */
export function hotkeyLabel(hotkey: string, logoKey: string): string {
  const names: string[] = [];
  for (const part of hotkey.split('+')) {
    const lower = part.toLowerCase();
    const name = kLogoKeyNames.has(lower) ? logoKey : (kHotkeyNames[lower] ?? part);
    if (!names.includes(name)) names.push(name);
  }
  return names.join('+');
}

/** The progress panel's hotkey label: the setting when it is a non-blank string, else the default. */
export function progressHotkeyLabel(setting: unknown, logoKey: string): string {
  const hotkey = typeof setting === 'string' && setting.trim() !== '' ? setting : kDefaultHotkeys.progress_hotkey;
  return hotkeyLabel(hotkey, logoKey);
}
