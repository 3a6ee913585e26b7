// The note above the composer while the open chat works in the project folder itself and other
// chats of the project are running there too: they edit the same files.

import { kRootWorkspace, type Session } from './records';

export interface RootConflict {
  text: string;
  /** The chat "Open it" opens: the first of the others. */
  open: string;
}

function inRoot(chat: Session): boolean {
  return (chat.workspace_id || kRootWorkspace) === kRootWorkspace;
}

/** The note for the open chat `active` among its project's chats, or none. */
export function rootConflict(active: Session | null, chats: readonly Session[]): RootConflict | null {
  if (!active || !inRoot(active)) return null;
  const others = chats.filter((c) => c.id !== active.id && inRoot(c) && c.status === 'running' && !c.archived);
  const first = others[0];
  if (!first) return null;
  const title = first.title || 'Another chat';
  const more = others.length - 1;
  const who = more > 0 ? `“${title}” and ${more} more are` : `“${title}” is`;
  return { text: `${who} working in root too — both edit the same files.`, open: first.id };
}
