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
  | 'stop';

export interface HubKeyContext {
  inSettings: boolean;
  /** The chat view shows with a chat. */
  inChat: boolean;
  /** The chat runs or a send to it is in flight. */
  busy: boolean;
}

/** The action of a key press in the hub, or null when the press is not a hub shortcut. */
export function hubKeyAction(event: KeyLike, context: HubKeyContext): HubKeyAction | null {
  const letter = keyLetter(event);
  if (!context.inSettings && letter === 'b' && event.ctrlKey && !event.metaKey && !event.shiftKey) {
    return event.altKey ? 'toggle-right' : 'toggle-sidebar';
  }
  if (!isPrimaryModifier(event)) return null;
  if (context.inChat && event.code === 'Backquote' && !event.shiftKey) return 'toggle-terminal';
  if (event.key === ',' && !event.shiftKey) return context.inSettings ? 'leave-settings' : 'settings';
  if (letter === 'n' && !event.shiftKey) return 'new-chat';
  if (letter === 'p' && !event.shiftKey && !context.inSettings) return 'go-to-file';
  if (letter === 'k' && !event.shiftKey) return 'palette';
  if (event.key === '.' && context.inChat && context.busy) return 'stop';
  return null;
}
