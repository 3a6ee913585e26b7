// The message box's menus: the slash command menu (its entries, filtering and keys), the
// permission modes each agent offers, and how a chat's model is labelled.
import { canCompact } from '../display/agents';
import { scorePath } from './fuzzy';
import { tabMatches } from './chatTabs';

/** A request queued behind a running turn, as `chat_queue` lists it. */
export interface QueuedRequest {
  id: string;
  text: string;
  paths?: string[];
  voice?: boolean;
  at?: number;
}

export interface SlashCommand {
  name: string;
  desc: string;
  hint?: string;
  /** 0 Lumo's own, 1 the agent's, 2 a skill; Lumo's when absent. */
  group?: 0 | 1 | 2;
  /** The row's tag: "Lumo", the agent's name or "skill". */
  tag?: string;
}

/** A slash command as the agent announced it (`agent_commands`). */
export interface AgentCommand {
  name: string;
  desc?: string;
  hint?: string;
  builtin?: boolean;
  aliases?: string[];
}

/** Names the agent's list never supplies: Lumo's own commands, whatever state the chat is in. */
export const kReservedCommands: readonly string[] = [
  'compact',
  'model',
  'effort',
  'plan',
  'rename',
  'loop',
  'new',
  'stop',
];

/**
 * The slash menu's entries: the Lumo commands, then the agent's own that Lumo does not reserve; a
 * Claude Code command that is not built in, or any name starting with "$", is a skill.
 */
export function slashEntries(
  lumo: readonly SlashCommand[],
  agent: readonly AgentCommand[],
  harness: string,
  agentLabel: string,
): SlashCommand[] {
  const entries: SlashCommand[] = lumo.map((c) => ({ ...c, group: 0, tag: 'Lumo' }));
  const taken = new Set<string>([...kReservedCommands, ...lumo.map((c) => c.name)]);
  for (const command of agent) {
    const name = String(command.name ?? '').replace(/^\//, '');
    if (!name || taken.has(name)) continue;
    taken.add(name);
    const skill = name.startsWith('$') || (harness === 'claude' && !command.builtin);
    entries.push({
      name,
      desc: command.desc ?? '',
      ...(command.hint ? { hint: command.hint } : {}),
      group: skill ? 2 : 1,
      tag: skill ? 'skill' : agentLabel,
    });
  }
  return entries;
}

/** Every name that is a command (for pills): the Lumo commands and the agent's names and aliases. */
export function knownCommandNames(lumo: readonly SlashCommand[], agent: readonly AgentCommand[]): Set<string> {
  const names = new Set(lumo.map((c) => c.name));
  for (const command of agent) {
    if (command.name) names.add(command.name.replace(/^\//, ''));
    for (const alias of command.aliases ?? []) names.add(alias.replace(/^\//, ''));
  }
  return names;
}

/** The group headers of the menu without a query, by group. */
export function groupTitle(group: number, agentLabel: string): string {
  return group === 0 ? 'Lumo' : group === 1 ? agentLabel : 'Skills';
}

export interface LumoCommandState {
  harness: string;
  busy: boolean;
  hasEffort: boolean;
  loops: boolean;
}

/** The Lumo commands a chat offers, in menu order. */
export function lumoCommands(state: LumoCommandState): SlashCommand[] {
  const list: SlashCommand[] = [];
  if (canCompact(state.harness) && !state.busy)
    list.push({ name: 'compact', desc: "Compact this chat's context (the ring shows it)" });
  list.push({ name: 'model', desc: "Change this chat's model", hint: '[model]' });
  if (state.hasEffort) list.push({ name: 'effort', desc: "Change this chat's effort", hint: '[level]' });
  if (state.harness === 'claude')
    list.push({ name: 'plan', desc: 'Plan mode — Claude plans first and changes nothing until you approve' });
  list.push({ name: 'rename', desc: 'Rename this chat', hint: '<name>' });
  if (state.loops)
    list.push({
      name: 'loop',
      desc: 'Repeat a prompt in this chat — /loop 5m check the deploy · /loop stop',
      hint: '<interval> [x<times>] <prompt>',
    });
  list.push({ name: 'new', desc: 'A new chat in this project' });
  if (state.busy) list.push({ name: 'stop', desc: 'Stop the agent' });
  return list;
}

/** The query of the slash menu: the first word after "/" while the caret is inside it; else null. */
export function slashQuery(text: string, caret: number, selection = 0): string | null {
  if (!text.startsWith('/') || selection) return null;
  const before = text.slice(0, caret);
  if (/\s/.test(before)) return null;
  return before.slice(1);
}

/** The commands matching a query: by score, then group, then list order; by group without one. */
export function filterCommands(commands: readonly SlashCommand[], query: string): SlashCommand[] {
  const q = query.toLowerCase();
  return commands
    .map((command, index) => ({ command, index, score: q ? scorePath(command.name, q) : 1 }))
    .filter((row) => row.score > 0)
    .sort((a, b) => b.score - a.score || (a.command.group ?? 0) - (b.command.group ?? 0) || a.index - b.index)
    .map((row) => row.command);
}

/** The text after picking a command: its first word replaced by "/<name> ". */
export function pickCommand(text: string, name: string): string {
  const rest = text.replace(/^\/\S*\s?/, '');
  return `/${name} ${rest}`;
}

export type MenuKey = { action: 'move'; to: number } | { action: 'pick' } | { action: 'send' } | { action: 'close' };

/** What a key does in the slash menu; null when the box handles it. */
export function slashMenuKey(
  key: string,
  highlight: number,
  entries: readonly SlashCommand[],
  query: string,
): MenuKey | null {
  const count = entries.length;
  if (key === 'Escape') return { action: 'close' };
  if (!count) return null;
  if (key === 'ArrowDown') return { action: 'move', to: (highlight + 1) % count };
  if (key === 'ArrowUp') return { action: 'move', to: (highlight - 1 + count) % count };
  if (key === 'Enter') return entries[highlight]?.name === query ? { action: 'send' } : { action: 'pick' };
  if (key === 'Tab') return { action: 'pick' };
  return null;
}

export interface PermissionMode {
  value: string;
  label: string;
  desc: string;
}

type ModeTexts = Record<'auto' | 'ask-destructive' | 'ask', [string, string]>;

const kAllowAll: [string, string] = ['Auto-allow', 'Allow what the agent asks for'];
// Lumo weighs each permission request of these agents: every command and every change it can't
// place inside the project asks, as far as the agent raises them.
const kAskDestructive: [string, string] = [
  'Ask: destructive',
  "Commands ask first, and so does any change Lumo can't place inside the project",
];
const kClaude: ModeTexts = {
  auto: ['Auto', "Claude's classifier reviews actions; the rest asks here"],
  // Claude Code's own accept-edits mode: it asks only for what it doesn't count as an edit in the
  // project or as reading, so Lumo never sees the rest.
  'ask-destructive': [
    'Ask: most commands',
    'Edits in the project go by themselves, and so do the file commands Claude Code counts as edits there (rm, mkdir, touch, cp, sed, or writing a file with >) and the commands it knows only read, like ls. Other commands ask first, and so does any change outside the project',
  ],
  ask: [
    'Ask: everything',
    'Everything except reading files asks first, web searches and page fetches too. Commands Claude Code knows only read, like echo or ls, run without asking',
  ],
};
const kModeTexts: Record<string, ModeTexts> = {
  claude: kClaude,
  codex: {
    auto: ['Auto review', "Codex's reviewer checks risky actions and may block them; it doesn't ask you"],
    'ask-destructive': [
      'Ask: commands and outside changes',
      'Edits in the project go by themselves; commands and changes outside the project ask first, and so does what the sandbox stops, like .git',
    ],
    ask: [
      'Ask: everything Codex raises',
      'Whatever Codex raises asks first, in-project edits too. It may not raise everything',
    ],
  },
  opencode: {
    auto: kAllowAll,
    'ask-destructive': [
      'Ask: most commands',
      "Commands ask first, and changes outside the project; edits in it go by themselves. Some PowerShell .NET calls aren't seen by OpenCode's check and run without asking. Subagents are off",
    ],
    ask: [
      'Ask: most actions',
      "Everything except reading asks first, your MCP tools too. Lumo's own scripts run without asking when the call is plainly theirs; anything more in it asks. Some PowerShell .NET calls aren't seen by OpenCode's check and run without asking. Subagents are off",
    ],
  },
  cursor: {
    auto: kAllowAll,
    'ask-destructive': [
      'Ask: destructive',
      "Commands ask first. Cursor doesn't raise its file edits, inside the project or outside, so those go by themselves",
    ],
    ask: [
      'Ask: commands',
      "Commands and what Cursor raises ask first. Cursor doesn't raise its file edits, inside the project or outside, so those go by themselves",
    ],
  },
  pi: {
    auto: kAllowAll,
    'ask-destructive': ['Ask: destructive, if pi asks', 'Only what pi itself asks about can show here'],
    ask: ['Ask: when pi asks', "Everything pi asks about shows here; Lumo can't make it ask"],
  },
  gemini: {
    auto: kAllowAll,
    'ask-destructive': kAskDestructive,
    ask: ['Ask: everything', 'Everything except reading asks first'],
  },
};

/** What OpenCode's command check misses where its commands run in PowerShell (Windows only). */
const kPowerShellGap = " Some PowerShell .NET calls aren't seen by OpenCode's check and run without asking.";

/**
 * The permission modes an agent offers, in menu order (plan mode only for Claude Code);
 * `onWindows` false leaves out what holds only where the agents' commands run in PowerShell.
 */
export function permissionModes(harness: string, onWindows = true): PermissionMode[] {
  const texts = kModeTexts[harness] ?? kModeTexts.claude!;
  const modes: PermissionMode[] = (['auto', 'ask-destructive', 'ask'] as const).map((value) => ({
    value,
    label: texts[value][0],
    desc: onWindows ? texts[value][1] : texts[value][1].replace(kPowerShellGap, ''),
  }));
  if (harness === 'claude')
    modes.push({ value: 'plan', label: 'Plan', desc: 'Plans first — changes nothing until you approve the plan' });
  return modes;
}

/** The label of a mode; an unknown one shows its value. */
export function permissionLabel(harness: string, mode: string): string {
  return permissionModes(harness).find((m) => m.value === mode)?.label ?? mode;
}

/** A model's label without a catalogue: Claude's ids as "<Family> <version>[ · 1M]", others as they are. */
export function modelLabel(model: string | null | undefined): string {
  if (!model) return 'Model';
  const match = /^claude-(opus|sonnet|haiku|fable)-(\d+)(?:-(\d{1,2}))?(?:-\d{8})?(\[1m\])?$/i.exec(model);
  if (!match) return model;
  const [, family, major, minor, wide] = match;
  const name = family!.charAt(0).toUpperCase() + family!.slice(1).toLowerCase();
  return `${name} ${major}${minor ? `.${minor}` : ''}${wide ? ' · 1M' : ''}`;
}

/** A message the history keys walk through. */
export interface HistoryItem {
  text: string;
  paths: string[];
}

/** The chat's sent messages, oldest first: requests with text or files, repeats in a row once. */
export function sentHistory(entries: readonly { kind: string; [field: string]: unknown }[]): HistoryItem[] {
  const list: HistoryItem[] = [];
  for (const entry of entries) {
    if (entry.kind !== 'user' && entry.kind !== 'command') continue;
    const text = typeof entry.text === 'string' ? entry.text : '';
    const paths = Array.isArray(entry.attachments) ? entry.attachments.map(String) : [];
    if ((!text && !paths.length) || text.startsWith('[')) continue;
    const last = list.at(-1);
    if (last && last.text === text && JSON.stringify(last.paths) === JSON.stringify(paths)) continue;
    list.push({ text, paths });
  }
  return list;
}

/** The next history position (null: the user's own draft); undefined when the key does nothing. */
export function historyStep(pos: number | null, length: number, dir: -1 | 1): number | null | undefined {
  if (!length) return undefined;
  if (pos === null) return dir === -1 ? length - 1 : undefined;
  if (dir === -1) return Math.max(0, pos - 1);
  return pos + 1 < length ? pos + 1 : null;
}

/** A model as an agent's catalogue lists it. */
export interface CatalogModel {
  id: string;
  label: string;
  description?: string;
  group?: string;
  context?: number | null;
  output?: number | null;
  is_default?: boolean;
}

/** An agent's models and effort levels, as `models_catalog` gives them. */
export interface ModelCatalog {
  models: CatalogModel[];
  effort_levels: string[];
  effort_default?: string | null;
  update_note?: string | null;
  agent_version?: string | null;
}

/** A token count as the menus write it: "<n>M" from a million (two decimals at most), else "<n>k". */
export function tokenSize(n: number): string {
  if (n >= 1_000_000) return `${Number((n / 1_000_000).toFixed(2))}M`;
  return `${Math.round(n / 1000)}k`;
}

/** The catalogue's entry for a model id (none: its default); an Antigravity level suffix is optional. */
export function catalogModel(catalog: ModelCatalog, model: string | null | undefined): CatalogModel | undefined {
  if (!model) return catalog.models.find((m) => m.is_default);
  return (
    catalog.models.find((m) => m.id === model) ??
    catalog.models.find((m) => m.id === model.replace(/-(high|medium|low)$/, ''))
  );
}

/**
 * The one model that `text` names: the only one whose id or label equals it (any case), else the
 * only one whose id or label holds it; none when no model or several do.
 */
export function matchModel(catalog: ModelCatalog, text: string): CatalogModel | undefined {
  const wanted = text.trim().toLowerCase();
  if (!wanted) return undefined;
  const names = (m: CatalogModel) => [m.id.toLowerCase(), m.label.toLowerCase()];
  const exact = catalog.models.filter((m) => names(m).includes(wanted));
  if (exact.length) return exact.length === 1 ? exact[0] : undefined;
  const near = catalog.models.filter((m) => names(m).some((name) => name.includes(wanted)));
  return near.length === 1 ? near[0] : undefined;
}

/** The catalogue's effort level that `text` names (any case). */
export function matchEffort(catalog: ModelCatalog, text: string): string | undefined {
  const wanted = text.trim().toLowerCase();
  return wanted ? catalog.effort_levels.find((level) => level.toLowerCase() === wanted) : undefined;
}

/** A model's label, from the catalogue when there is one: its label and context size. */
export function modelLabelIn(catalog: ModelCatalog | null, model: string | null | undefined): string {
  const found = catalog ? catalogModel(catalog, model) : undefined;
  if (!found) return modelLabel(model);
  if (!found.context) return found.label;
  const size = tokenSize(found.context);
  return found.label.endsWith(size) ? found.label : `${found.label} · ${size}`;
}

/** A row of a picker's menu: a group's heading or one of its items. */
export type PickerRow<T> = { header: string } | { item: T };

/**
 * The rows a picker's menu shows: the items whose text has every word of `query` (none: all),
 * those of one group together in the order the groups first come, each group under its heading
 * when the items come in more than one group.
 */
export function pickerRows<T extends { label: string; title?: string; group?: string }>(
  items: readonly T[],
  query: string,
): PickerRow<T>[] {
  const order: (string | undefined)[] = [];
  for (const item of items) if (!order.includes(item.group)) order.push(item.group);
  const headed = order.filter(Boolean).length > 1;
  const rows: PickerRow<T>[] = [];
  for (const group of order) {
    const shown = items.filter(
      (item) => item.group === group && (!query.trim() || tabMatches(`${item.label} ${item.title ?? ''}`, query)),
    );
    if (!shown.length) continue;
    if (headed && group) rows.push({ header: group });
    for (const item of shown) rows.push({ item });
  }
  return rows;
}

/** How many of the effort icon's four bars a level lights: none for a level the agent doesn't list. */
export function effortBars(levels: readonly string[], level: string | null | undefined): number {
  const at = level ? levels.indexOf(level) : -1;
  if (at < 0) return 0;
  return Math.max(1, Math.round(((at + 1) / levels.length) * 4));
}

/**
 * The model the chat's agent refused since its last reply: the newest refusal entry after the
 * transcript's last agent reply, for every agent but Claude Code (whose refusal offers Sonnet
 * instead); none otherwise.
 */
export function refusedModel(rows: readonly { kind: string; model?: unknown }[], harness: string): string | null {
  if (harness === 'claude') return null;
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i]!;
    if (row.kind === 'agent') return null;
    if (row.kind === 'model_unavailable') return typeof row.model === 'string' && row.model ? row.model : null;
  }
  return null;
}

/** An effort level's name as the menus and buttons show it: its first letter capitalised. */
export function effortName(level: string): string {
  return level ? level[0]!.toUpperCase() + level.slice(1) : level;
}
