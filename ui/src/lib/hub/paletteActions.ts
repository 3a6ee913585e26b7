// The hub's actions as the search palette lists them, each shown only where it applies.

import { canCompact } from '../display/agents';
import type { PaletteAction } from './searchPalette';

export interface PaletteActionState {
  /** The active project. */
  folder: string | null;
  /** The open chat's agent, when a chat is open. */
  chatAgent: string | null;
  /** The chat view shows the open chat: Go to file works over its workspace's files. */
  chatShown: boolean;
  busy: boolean;
  showAllSteps: boolean;
  chatWidth: string;
  stepStyle: string;
  panes: { left: boolean; right: boolean };
  voiceLog: boolean;
}

const kWidths: [string, string][] = [
  ['comfortable', 'Comfortable'],
  ['wide', 'Wide'],
  ['full', 'Full'],
];
const kStepStyles: [string, string][] = [
  ['spacious', 'Spacious'],
  ['compact', 'Compact'],
  ['indented', 'Indented'],
  ['timeline', 'Timeline'],
  ['quiet', 'Quiet'],
];

export function paletteActions(s: PaletteActionState): PaletteAction[] {
  const list: PaletteAction[] = [{ id: 'create', label: 'Create a chat, project or pull request…', keys: '⌘N' }];
  if (s.folder) {
    list.push({ id: 'newchat', label: 'New chat in this project' });
    list.push({ id: 'import', label: 'Import chats from agents…' });
  }
  if (s.chatAgent && canCompact(s.chatAgent) && !s.busy) list.push({ id: 'compact', label: 'Compact this chat' });
  if (s.chatAgent && s.busy) list.push({ id: 'stop', label: 'Stop the agent', keys: '⌘.' });
  if (s.chatAgent) {
    list.push({ id: 'exportmd', label: 'Export this chat as Markdown…' });
    list.push({ id: 'exporthtml', label: 'Export this chat as a web page…' });
    list.push({ id: 'copymd', label: 'Copy this chat as Markdown' });
  }
  if (s.chatShown) list.push({ id: 'files', label: 'Go to file…', keys: '⌘P' });
  list.push({ id: 'steps', label: s.showAllSteps ? 'Fold the steps (Show all steps off)' : 'Show all steps' });
  for (const [w, name] of kWidths) if (w !== s.chatWidth) list.push({ id: `width-${w}`, label: `Chat width: ${name}` });
  for (const [style, name] of kStepStyles)
    if (style !== s.stepStyle) list.push({ id: `stepstyle-${style}`, label: `Steps: ${name}` });
  list.push({ id: 'sidebar', label: s.panes.left ? 'Hide the sidebar' : 'Show the sidebar' });
  list.push({ id: 'right', label: s.panes.right ? 'Hide the right pane' : 'Show the right pane' });
  list.push({ id: 'settings', label: 'Open Settings', keys: '⌘,' });
  list.push({ id: 'whatsnew', label: "What's new" });
  list.push({ id: 'report', label: 'Report a problem…' });
  list.push({ id: 'request', label: 'Request a feature…' });
  list.push({ id: 'home', label: 'Go Home' });
  if (s.voiceLog) list.push({ id: 'voicelog', label: 'Open the Voice log' });
  return list;
}
