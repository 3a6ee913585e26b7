// The search palette's rules: its filters and where they are kept, the text score, the settings
// it finds, the sections it shows for a search answer and the hint about filters left off.

import type { ChatSearchChat, ChatSearchMessage, ChatSearchResult, ChatSearchVoice } from '../bridge/commands';

export type ChipId = 'chats' | 'messages' | 'actions' | 'settings' | 'voicelog';

export const kFilters: readonly { id: ChipId; label: string }[] = [
  { id: 'chats', label: 'Chats' },
  { id: 'messages', label: 'Messages' },
  { id: 'actions', label: 'Actions' },
  { id: 'settings', label: 'Settings' },
  { id: 'voicelog', label: 'Voice log' },
];

export const kChipsKey = 'lumo.palette.chips';
export const kVoiceFlagKey = 'lumo.palette.voicelog';
const kDefaultChips: ChipId[] = ['chats', 'messages', 'voicelog'];

/** A hub action the palette offers. */
export interface PaletteAction {
  id: string;
  label: string;
  keys?: string;
  group?: string;
}

export interface SettingEntry {
  label: string;
  page: string;
  words: string;
}

export const kPageTitles: Record<string, string> = {
  general: 'General',
  voice: 'Voice',
  permissions: 'Permissions',
  shortcuts: 'Shortcuts',
  workspaces: 'Workspaces',
  account: 'Account',
  agents: 'Agents',
  github: 'GitHub',
  help: 'Help',
};

const s = (label: string, page: string, words = ''): SettingEntry => ({ label, page, words });

export const kSettingEntries: readonly SettingEntry[] = [
  s('Check for updates', 'general', 'version update restart'),
  s("What's new", 'general', 'release notes'),
  s('Report a problem', 'help', 'bug feedback support issue broken error help'),
  s('Show what Lumo says', 'voice', 'notch bubble caption reply text'),
  s('Show what you say', 'voice', 'notch bubble caption transcript heard'),
  s('Catch missed sends', 'voice', 'experimental voice send promised review backup'),
  s('Request a feature', 'help', 'idea feedback wish suggest feature request help'),
  s('Share usage data', 'general', 'analytics'),
  s('When subscriptions are full', 'general', 'api fallback limit'),
  s('Default agent', 'general'),
  s('Confirm before closing a running chat', 'general'),
  s('Notify me when an agent has waited 10 minutes', 'general', 'notification waiting'),
  s('Read new projects first', 'general', 'init'),
  s('Show all steps', 'general', 'fold steps'),
  s('Chat width', 'general', 'comfortable wide full'),
  s('Generate chat titles', 'general'),
  s('Prompt outline', 'general'),
  s('Sessions per project', 'general'),
  s('Focus on hover (experimental)', 'general'),
  s('Open at login', 'general', 'startup launch'),
  s('Run setup again', 'general', 'onboarding'),
  s('Commit with your private GitHub email', 'general', 'git email'),
  s('Microphone', 'voice', 'input mic'),
  s('Speaker', 'voice', 'output audio'),
  s('Languages you speak', 'voice', 'language transcription'),
  s('Cancel speaker echo', 'voice', 'echo'),
  s('Interruption sensitivity', 'voice'),
  s('Wait for pauses', 'voice'),
  s('Talk key', 'voice', 'push to talk hold key right ctrl control alt win mouse button record wait'),
  s('Review before send', 'voice'),
  s('Process transcript', 'voice', 'refine'),
  s('Project names lookup', 'voice'),
  s('One voice for all chats', 'voice', 'experimental voice mega'),
  s('Voice log', 'voice'),
  s('Voice connections per project', 'voice'),
  s('Capture every display', 'shortcuts', 'screenshot hotkey'),
  s('Talk', 'shortcuts', 'hotkey shortcut'),
  s('New workspaces go to', 'workspaces', 'folder worktree'),
  s('Ports per workspace', 'workspaces'),
  s('Branch names start with', 'workspaces', 'branch prefix lumo github'),
  s('Continue when a limit resets', 'general', 'usage limit resume auto continue'),
  s('Email', 'account'),
  s('Agents', 'agents', 'accounts claude codex opencode cursor limits usage'),
  s('GitHub', 'github', 'gh cli'),
  s('Microphone access', 'permissions', 'privacy permission mic'),
  s('Line colour', 'general', 'notch handle color auto light dark'),
];

/** The filters read from storage: unknown ids dropped; missing or unreadable storage gives the defaults. */
export function readChips(stored: string | null): ChipId[] {
  if (stored === null) return [...kDefaultChips];
  try {
    const list: unknown = JSON.parse(stored);
    if (!Array.isArray(list)) return [...kDefaultChips];
    const known = new Set<string>(kFilters.map((f) => f.id));
    return list.filter((id): id is ChipId => typeof id === 'string' && known.has(id));
  } catch {
    return [...kDefaultChips];
  }
}

const kWordStarts = new Set([' ', '/', '.', '_', '-', '·', '→', ':', '(', '“', '"']);

/** How well `text` matches `query`: 400 at its start, 300 at a word's start, 200 inside less its place, 0 not at all. */
export function textScore(text: string, query: string): number {
  const q = query.trim().toLowerCase();
  if (!q) return 1;
  const t = text.toLowerCase();
  if (t.startsWith(q)) return 400;
  const at = t.indexOf(q);
  if (at < 0) return 0;
  return (kWordStarts.has(t[at - 1]!) ? 300 : 200) - Math.min(at, 50);
}

function ranked<T>(list: readonly T[], score: (item: T) => number): T[] {
  return list
    .map((item, index) => ({ item, index, score: score(item) }))
    .filter((x) => x.score > 0)
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((x) => x.item);
}

export function actionHits(actions: readonly PaletteAction[], query: string): PaletteAction[] {
  return ranked(actions, (a) => Math.max(textScore(a.label, query), textScore(a.group ?? '', query) - 100));
}

export function settingHits(query: string): SettingEntry[] {
  if (!query.trim()) return [...kSettingEntries];
  return ranked(kSettingEntries, (e) =>
    Math.max(
      textScore(e.label, query),
      e.words ? textScore(e.words, query) - 150 : 0,
      textScore(kPageTitles[e.page] ?? e.page, query) - 200,
    ),
  );
}

/** Minutes since `ms` as "now", "<m>m", "<h>h" or "<d>d". */
export function ageText(ms: number, now: number): string {
  const minutes = Math.floor((now - ms) / 60_000);
  if (minutes < 1) return 'now';
  if (minutes < 60) return `${minutes}m`;
  if (minutes < 1440) return `${Math.floor(minutes / 60)}h`;
  return `${Math.floor(minutes / 1440)}d`;
}

export type PaletteRow =
  | { type: 'chat'; key: string; chat: ChatSearchChat }
  | { type: 'message'; key: string; message: ChatSearchMessage }
  | { type: 'action'; key: string; action: PaletteAction }
  | { type: 'setting'; key: string; setting: SettingEntry }
  | { type: 'voice'; key: string; voice: ChatSearchVoice }
  | { type: 'more'; key: string; section: ChipId; count: number }
  | { type: 'file'; key: string; text: string };

export interface PaletteSection {
  id: ChipId | 'files';
  label: string;
  rows: PaletteRow[];
}

export interface SectionInputs {
  query: string;
  chips: readonly ChipId[];
  /** The filters offered (the voice log only while it is on). */
  offered: readonly ChipId[];
  result: ChatSearchResult | null;
  actions: readonly PaletteAction[];
  expanded: ReadonlySet<ChipId>;
  /** Go to file opens where the palette was opened (over a chat), so a query offers its row. */
  files: boolean;
}

const kShown = 8;

/** Each filter's rows and count for a query, chosen or not. */
function allRows(inputs: SectionInputs): Record<ChipId, { rows: PaletteRow[]; count: number }> {
  const q = inputs.query.trim();
  const r = inputs.result;
  const voiceOn = inputs.offered.includes('voicelog');
  const chats = (r?.chats ?? []).map((chat): PaletteRow => ({
    type: 'chat',
    key: `c:${chat.folder}:${chat.sid}`,
    chat,
  }));
  const messages = q
    ? (r?.messages ?? []).map((message): PaletteRow => ({
        type: 'message',
        key: `m:${message.folder}:${message.sid}:${message.o}`,
        message,
      }))
    : [];
  const voice =
    q && voiceOn ? (r?.voice ?? []).map((v): PaletteRow => ({ type: 'voice', key: `v:${v.k}`, voice: v })) : [];
  const actions = actionHits(inputs.actions, q).map((action): PaletteRow => ({
    type: 'action',
    key: `a:${action.id}`,
    action,
  }));
  const settings = settingHits(q).map((setting): PaletteRow => ({
    type: 'setting',
    key: `s:${setting.label}`,
    setting,
  }));
  return {
    chats: { rows: chats, count: chats.length },
    messages: { rows: messages, count: q ? Math.max(r?.total_messages ?? 0, messages.length) : 0 },
    actions: { rows: actions, count: actions.length },
    settings: { rows: settings, count: settings.length },
    voicelog: { rows: voice, count: q && voiceOn ? Math.max(r?.total_voice ?? 0, voice.length) : 0 },
  };
}

/** The sections shown, in the filters' order, then the Go to file row for a query where it opens. */
export function paletteSections(inputs: SectionInputs): PaletteSection[] {
  const rows = allRows(inputs);
  const sections: PaletteSection[] = [];
  for (const filter of kFilters) {
    if (!inputs.offered.includes(filter.id) || !inputs.chips.includes(filter.id)) continue;
    const { rows: list, count } = rows[filter.id];
    if (!list.length) continue;
    const shown = inputs.expanded.has(filter.id) ? list : list.slice(0, kShown);
    const section: PaletteRow[] = [...shown];
    if (count > shown.length) section.push({ type: 'more', key: `more:${filter.id}`, section: filter.id, count });
    sections.push({ id: filter.id, label: filter.label, rows: section });
  }
  const q = inputs.query.trim();
  if (q && inputs.files) sections.push({ id: 'files', label: 'Files', rows: [{ type: 'file', key: 'file', text: q }] });
  return sections;
}

/** "Also <n> in <label>, … — Ctrl+<i> / … to show" for the offered filters left off that have results. */
export function hintLine(inputs: SectionInputs): string {
  if (!inputs.query.trim()) return '';
  const rows = allRows(inputs);
  const left = kFilters
    .map((filter, i) => ({ ...filter, n: i + 1, count: rows[filter.id].count }))
    .filter((f) => inputs.offered.includes(f.id) && !inputs.chips.includes(f.id) && f.count > 0);
  if (!left.length) return '';
  return `Also ${left.map((f) => `${f.count} in ${f.label}`).join(', ')} — ${left.map((f) => `Ctrl+${f.n}`).join(' / ')} to show`;
}

/** The text with the first occurrence of `query` (case ignored) cut out for marking. */
export function markParts(text: string, query: string): { before: string; hit: string; after: string } {
  const q = query.trim().toLowerCase();
  const at = q ? text.toLowerCase().indexOf(q) : -1;
  if (at < 0) return { before: text, hit: '', after: '' };
  return { before: text.slice(0, at), hit: text.slice(at, at + q.length), after: text.slice(at + q.length) };
}
