// The hub window's keyboard shortcuts: which action a key press asks for, given what shows.

import { isPrimaryModifier, keyLetter, type KeyLike } from '../input/keys';

export type HubKeyAction =
  | 'toggle-sidebar'
  | 'toggle-right'
  | 'toggle-terminal'
  | 'settings'
  | 'leave-settings'
  | 'new-chat'
  | 'go-to-file'
  | 'palette'
  | 'stop'
  | 'tab-next'
  | 'tab-prev'
  | `tab-${number}`
  | 'close-tab'
  | 'leave-file'
  | 'pull-request';

export interface HubKeyContext {
  inSettings: boolean;
  /** The chat view shows with a chat. */
  inChat: boolean;
  /** The chat runs or a send to it is in flight. */
  busy: boolean;
  /** Something over the chat takes the keys: the new-chat sheet, a menu, a tab's title field, the image viewer. */
  tabsHeld?: boolean;
  /** A menu or the new-chat sheet is open. */
  menuOpen?: boolean;
  /** The focus is inside a terminal, whose digits are its own. */
  inTerminal?: boolean;
  /** The chat's workspace can have a pull request: not the root one, in a repository with a remote. */
  canPullRequest?: boolean;
  /** A file tab shows, and nothing over it (a sheet, menu, prompt or viewer) takes Escape. */
  fileLeavable?: boolean;
}

/** The action of a key press in the hub, or null when the press is not a hub shortcut. */
export function hubKeyAction(event: KeyLike, context: HubKeyContext): HubKeyAction | null {
  const letter = keyLetter(event);
  if (!context.inSettings && letter === 'b' && event.ctrlKey && !event.metaKey && !event.shiftKey) {
    return event.altKey ? 'toggle-right' : 'toggle-sidebar';
  }
  if (event.key === 'Escape' && context.fileLeavable && !event.ctrlKey && !event.altKey && !event.metaKey)
    return 'leave-file';
  if (!isPrimaryModifier(event)) return null;
  if (context.inChat && event.code === 'Backquote' && !event.shiftKey) return 'toggle-terminal';
  if (context.inChat && !context.tabsHeld) {
    const tab = tabKey(event, !!context.inTerminal);
    if (tab) return tab;
  }
  if (event.key === ',' && !event.shiftKey) return context.inSettings ? 'leave-settings' : 'settings';
  if (letter === 'n' && !event.shiftKey) return 'new-chat';
  if (letter === 'p' && !event.shiftKey && !context.inSettings) return 'go-to-file';
  if (letter === 'k' && !event.shiftKey) return 'palette';
  if (letter === 'p' && event.shiftKey && context.inChat && context.canPullRequest) return 'pull-request';
  if (letter === 'w' && !event.shiftKey && context.inChat && !context.menuOpen) return 'close-tab';
  if (event.key === '.' && context.inChat && context.busy) return 'stop';
  return null;
}

/** Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+Shift+] and [, and Ctrl+1 to 9 (not inside a terminal). */
function tabKey(event: KeyLike, inTerminal: boolean): HubKeyAction | null {
  if (event.key === 'Tab') return event.shiftKey ? 'tab-prev' : 'tab-next';
  if (event.shiftKey && event.code === 'BracketRight') return 'tab-next';
  if (event.shiftKey && event.code === 'BracketLeft') return 'tab-prev';
  const digit = /^Digit([1-9])$/.exec(event.code)?.[1] ?? (/^[1-9]$/.test(event.key) ? event.key : null);
  if (digit && !event.shiftKey && !inTerminal) return `tab-${Number(digit)}`;
  return null;
}
