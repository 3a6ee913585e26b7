// The Shortcuts page's content: the four global hotkeys with their labels and explanations, their
// values from the settings, the conflict check of a newly pressed one, and the windows' own keys
// listed for reference.

import { hotkeyLabel, shortcutLabel } from '../input/shortcuts';
import { kDefaultHotkeys } from '../input/talkKey';

export type HotkeyKey = keyof typeof kDefaultHotkeys;
export type Hotkeys = Record<HotkeyKey, string>;

export interface GlobalHotkey {
  key: HotkeyKey;
  label: string;
  explanation: string;
}

export const kGlobalHotkeys: readonly GlobalHotkey[] = [
  {
    key: 'next_session_hotkey',
    label: 'Next session',
    explanation: 'Switch the active session forward — the mic follows, and it says its name.',
  },
  { key: 'prev_session_hotkey', label: 'Previous session', explanation: 'Switch the active session back.' },
  {
    key: 'progress_hotkey',
    label: 'Tasks board',
    explanation:
      'Show or hide the floating tasks board: what your agents are doing across projects — click a chat to talk to it.',
  },
  {
    key: 'screenshot_hotkey',
    label: 'Screenshot',
    explanation: 'Capture the screen and hand it to the voice / the agent.',
  },
];

/** The four hotkeys from the settings: a stored text replaces the default. */
export function hotkeysFromSettings(settings: Record<string, unknown>): Hotkeys {
  const hotkeys = { ...kDefaultHotkeys } as Hotkeys;
  for (const { key } of kGlobalHotkeys) {
    const stored = settings[key];
    if (typeof stored === 'string') hotkeys[key] = stored;
  }
  return hotkeys;
}

/**
 * The error for giving `key` the accelerator `accelerator` when another of the hotkeys already
 * has it, else null. Two accelerators are the same when their labels are, so that the spellings of
 * one modifier ("CmdOrCtrl", "Ctrl") do not hide a clash.
 */
export function hotkeyConflict(hotkeys: Hotkeys, key: HotkeyKey, accelerator: string, logoKey: string): string | null {
  const label = (hotkey: string) => hotkeyLabel(hotkey, logoKey);
  const wanted = label(accelerator).toLowerCase();
  const other = kGlobalHotkeys.find((h) => h.key !== key && label(hotkeys[h.key]).toLowerCase() === wanted);
  return other ? label(accelerator) + ' is already ' + other.label + '.' : null;
}

export interface KeyListRow {
  action: string;
  keys: string;
}

export interface KeyListGroup {
  title: string;
  rows: readonly KeyListRow[];
}

/** The hub's and the Review window's own keys, as the Shortcuts page lists them. */
export function referenceKeys(product: string): KeyListGroup[] {
  const groups: KeyListGroup[] = [
    {
      title: 'In the Hub',
      rows: [
        { action: 'Settings', keys: 'Ctrl+,' },
        { action: 'Create', keys: 'Ctrl+N' },
        { action: 'Go to a file', keys: 'Ctrl+P' },
        { action: 'Search chats, messages, actions, settings', keys: 'Ctrl+K' },
        { action: 'Close the tab (chat or file)', keys: 'Ctrl+W' },
        { action: 'Next / previous tab', keys: 'Ctrl+Tab / Ctrl+Shift+Tab' },
        { action: 'Go to tab 1–8 · the last tab', keys: 'Ctrl+1–8 · Ctrl+9' },
        { action: 'Show / hide the sidebar', keys: 'Ctrl+B' },
        { action: 'Show / hide the right pane', keys: 'Ctrl+Alt+B' },
        { action: 'Stop the agent', keys: 'Ctrl+.' },
        { action: 'Pull request', keys: 'Ctrl+Shift+P' },
        { action: 'Close a menu, file or picker', keys: 'Esc' },
        { action: 'Quit ' + product, keys: 'Ctrl+Q' },
      ],
    },
    {
      title: 'In Review',
      rows: [
        { action: 'Approve & send', keys: 'Ctrl+Enter' },
        { action: 'Cancel', keys: 'Esc' },
      ],
    },
  ];
  return groups.map((group) => ({
    ...group,
    rows: group.rows.map((row) => ({ ...row, keys: shortcutLabel(row.keys) })),
  }));
}
