// The Agents page's texts and rules: each agent's status line and tone, the reason a found program
// doesn't run, the automatic update's result, the API connection providers, the rows of the
// accounts list with their usage bars and spending, and the new-chat model menu's labels.

import type { HarnessStatus } from '../bridge';
import { coreErrorKind, errorText } from '../foundation/errors';
import type { CatalogModel, ModelCatalog } from '../hub/composerMenus';
import { modelLabelIn } from '../hub/composerMenus';
import type { PlanLimits, UsageWindow } from '../hub/context';

export type Tone = 'ok' | 'warn' | 'off';
/** An in-application connect (Antigravity's Google sign-in) as the page follows it. */
export type ConnectState = 'waiting' | 'failed' | null;

/** The terminal windows' words, in the form the texts use. */
export const kInTerminal = 'in a terminal window';

/** A connection as `accounts_list` gives it, in priority order. */
export interface AgentAccount {
  name: string;
  kind?: string | null;
  label?: string | null;
  detail?: string | null;
  badge?: string | null;
  providers?: string[] | null;
  provider?: string | null;
  models?: string[] | null;
  home?: string | null;
  state?: string | null;
  usage?: AccountUsage | null;
}

/** A subscription login's plan usage. */
export interface AccountUsage extends PlanLimits {
  source?: string | null;
  at?: number | null;
}

/** What one API connection spent, in dollars (`api_costs`). */
export interface ApiCost {
  harness: string;
  name: string;
  month: number;
  today: number;
}

/** One agent's last automatic update (`agent_updates_status`'s `results`). */
export interface AgentUpdateResult {
  to?: string | null;
  now?: string | null;
  at?: number;
  ok?: boolean;
  error?: string | null;
  log?: boolean;
}

/** The agents that can have further subscription logins, each in its own home. */
export const kExtraHomeAgents: ReadonlySet<string> = new Set(['claude', 'codex', 'opencode', 'pi']);
/** The agents whose limits can be read on request. */
export const kLimitAgents: ReadonlySet<string> = new Set(['claude', 'codex']);

/** A version without a leading word (a program name) and a leading "v". */
export function shortVersion(version: string): string {
  const words = version.trim().split(/\s+/);
  const last = words.find((w) => /^v?\d/.test(w)) ?? words[words.length - 1] ?? '';
  return last.replace(/^v/, '');
}

/** An agent's status line in the list and the tone of its dot; the first case that fits wins. */
export function statusLine(
  s: HarnessStatus,
  connect: ConnectState = null,
  gitName = 'Git',
): { text: string; tone: Tone } {
  if (!s.installed) {
    if (s.broken) {
      if (s.broken_needs === 'git') return { text: 'Needs ' + gitName, tone: 'warn' };
      if (s.broken_needs === 'node') return { text: 'Needs Node.js', tone: 'warn' };
      if (s.broken_needs === 'git_path') return { text: 'Its Git Bash setting is wrong', tone: 'warn' };
      return { text: "Found but doesn't run", tone: 'warn' };
    }
    if (s.needs_node) return { text: 'Needs Node.js', tone: 'warn' };
    return { text: 'Not installed', tone: 'off' };
  }
  if (s.needs_node) return { text: 'Needs Node.js', tone: 'warn' };
  if (s.connect_in_app) {
    if (connect === 'failed') return { text: "Sign-in didn't finish", tone: 'warn' };
    if (connect === 'waiting') return { text: 'Waiting for sign-in…', tone: 'warn' };
  }
  if (s.auth?.kind === 'none') return { text: 'Not connected', tone: 'warn' };
  if (s.auth?.kind === 'unknown') return { text: s.auth.detail || 'Status unknown', tone: 'off' };
  let text = 'Connected';
  if (s.version) text += ' · v' + shortVersion(s.version);
  if (s.update) text += ' · update available';
  return { text, tone: 'ok' };
}

/** Why a found program doesn't run, after the agent's name; none unless broken and not installed. */
export function brokenReason(s: HarnessStatus, gitName = 'Git'): string | null {
  if (s.installed || !s.broken) return null;
  if (s.broken_needs === 'git') return 'needs ' + gitName + ' to run.';
  if (s.broken_needs === 'node')
    // The core names the version when the Node.js found is older than the agent asks for.
    return s.broken.startsWith('needs Node.js to run')
      ? "needs Node.js to run: its program is a Node.js script, and Node.js isn't installed."
      : s.broken + '.';
  if (s.broken_needs === 'git_path') return s.broken;
  return "is there but doesn't run: its `--version` check " + s.broken + '.';
}

/** "Also installed: …" for the other installs found; none when there are none. */
export function alsoLine(s: HarnessStatus): string | null {
  if (!s.also?.length) return null;
  return (
    'Also installed: ' + s.also.map((a) => `${a.version || 'unknown version'} (${a.install || 'other'})`).join(', ')
  );
}

/** Three numbers of a version, missing parts 0. */
function versionParts(v: string): number[] {
  const m = shortVersion(v).match(/^(\d+)(?:\.(\d+))?(?:\.(\d+))?/);
  return m ? [Number(m[1]), Number(m[2] ?? 0), Number(m[3] ?? 0)] : [0, 0, 0];
}

/** Whether version `a` is at or above `b`, compared as three numbers. */
export function versionAtLeast(a: string, b: string): boolean {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i]! > y[i]!;
  return true;
}

const kWeek = 7 * 24 * 3600 * 1000;

/** The automatic update's line for the card: a failure to act on, or a recent success. */
export function updateResultLine(
  s: HarnessStatus,
  result: AgentUpdateResult | null | undefined,
  now: number,
): { kind: 'failed' | 'done'; text: string; log: boolean; error: string | null } | null {
  if (!result) return null;
  if (result.ok === false) {
    if (s.installed && s.version && result.to && versionAtLeast(s.version, result.to)) return null;
    const button = s.installed || s.broken ? 'Reinstall' : 'Install';
    return {
      kind: 'failed',
      text: `The automatic update to ${result.to || 'a new version'} didn't finish. Click ${button}.`,
      log: result.log === true,
      error: result.error ?? null,
    };
  }
  if (result.ok && result.at !== undefined && now - result.at < kWeek)
    return {
      kind: 'done',
      text: 'Updated automatically to ' + (result.to ?? result.now ?? ''),
      log: false,
      error: null,
    };
  return null;
}

/** An API connection provider: its name, the fields its form asks for, and its hint. */
export interface ProviderInfo {
  name: string;
  fields: ReadonlyArray<'key' | 'baseUrl' | 'region' | 'project' | 'models'>;
  hint: string;
}

// The page puts the system's name for this computer in the place of "{computer}".
const kLocalHint = '{computer} or another machine on your network';

export const kProviders: Readonly<Record<string, ProviderInfo>> = {
  anthropic: { name: 'Anthropic', fields: ['key'], hint: "An API key from Anthropic's developer console" },
  openai: { name: 'OpenAI', fields: ['key'], hint: "An API key from OpenAI's developer platform" },
  google: { name: 'Google (Gemini API)', fields: ['key'], hint: 'API key from Google AI Studio' },
  openrouter: { name: 'OpenRouter', fields: ['key'], hint: 'One key, many models' },
  bedrock: {
    name: 'Amazon Bedrock',
    fields: ['region', 'project'],
    hint: 'Uses your AWS credentials; profile optional',
  },
  vertex: { name: 'Google Vertex AI', fields: ['project', 'region'], hint: 'Uses your gcloud login' },
  ollama: { name: 'Ollama', fields: ['baseUrl', 'models'], hint: kLocalHint },
  lmstudio: { name: 'LM Studio', fields: ['baseUrl', 'models'], hint: kLocalHint },
  custom: {
    name: 'Custom endpoint',
    fields: ['baseUrl', 'key', 'models'],
    hint: 'Any OpenAI- or Anthropic-compatible URL',
  },
};

/** A provider's entry; an unknown id shows as itself. */
export function providerInfo(id: string): ProviderInfo {
  return Object.hasOwn(kProviders, id) ? kProviders[id]! : { name: id, fields: ['key'], hint: '' };
}

/** Providers whose key can be changed afterwards. */
export function canChangeKey(provider: string | null | undefined): boolean {
  return !['bedrock', 'vertex', 'ollama', 'lmstudio'].includes(provider ?? '');
}

/** The filled-in values of a new API connection's form. */
export function newConnectionDefaults(
  provider: string,
  accounts: readonly AgentAccount[],
): { name: string; baseUrl: string; region: string } {
  const same = accounts.filter((a) => a.kind === 'api' && a.provider === provider).length;
  return {
    name: same ? `${provider}-${same + 1}` : provider,
    baseUrl:
      provider === 'ollama' ? 'http://localhost:11434' : provider === 'lmstudio' ? 'http://localhost:1234/v1' : '',
    region: provider === 'bedrock' ? 'us-east-1' : provider === 'vertex' ? 'us-east5' : '',
  };
}

/** The preset name of a new subscription login: "work" beside the agent's own login alone, else numbered after the extra ones. */
export function newLoginName(accounts: readonly AgentAccount[]): string {
  const logins = accounts.filter((a) => a.kind !== 'api');
  const extra = logins.filter((a) => a.name !== 'default').length;
  return logins.length <= 1 ? 'work' : `account-${extra + 1}`;
}

/** Model ids as typed: split at commas and line breaks, trimmed, empty ones dropped. */
export function splitModels(text: string): string[] {
  return text
    .split(/[,\n\r]/)
    .map((m) => m.trim())
    .filter(Boolean);
}

/** The agents' statuses with `status` in place of its agent's entry, or added when the agent is new. */
export function withStatus(list: readonly HarnessStatus[], status: HarnessStatus): HarnessStatus[] {
  return list.some((h) => h.id === status.id) ? list.map((h) => (h.id === status.id ? status : h)) : [...list, status];
}

/** Whether the agent is signed in by a subscription. */
export function signedInBySubscription(s: HarnessStatus | undefined): boolean {
  return s?.auth?.kind === 'subscription';
}

/** The rows of the accounts list: every API connection and login, but the default login of an agent not signed in by subscription. */
export function accountRows(s: HarnessStatus | undefined, accounts: readonly AgentAccount[]): AgentAccount[] {
  const bySubscription = signedInBySubscription(s);
  return accounts.filter((a) => a.kind === 'api' || a.name !== 'default' || bySubscription);
}

/** Whether the accounts section shows at all. */
export function showAccounts(s: HarnessStatus | undefined, accounts: readonly AgentAccount[]): boolean {
  return (
    accounts.some((a) => a.kind === 'api') ||
    accounts.some((a) => a.kind !== 'api' && a.name !== 'default') ||
    signedInBySubscription(s)
  );
}

/** Whether a subscription login can be used now. */
export function loginUsable(s: HarnessStatus | undefined, a: AgentAccount): boolean {
  if (a.state === 'expired') return false;
  if (a.name === 'default') return signedInBySubscription(s);
  return !!a.label;
}

export function rowTitle(a: AgentAccount): string {
  if (a.kind === 'api') return a.label || a.name;
  if (a.label) return a.label;
  return a.name === 'default' ? 'Default login' : a.name;
}

/** A login's sub-line: its detail when it has a label, else its badge, else its providers. */
export function loginSubLine(a: AgentAccount): string {
  if (a.label && a.detail) return a.detail;
  if (a.badge) return a.badge;
  return (a.providers ?? []).join(', ');
}

export function manualModelsLine(a: AgentAccount): string {
  const n = a.models?.length ?? 0;
  return n ? `${n} manual model${n > 1 ? 's' : ''}` : '';
}

/** The removal's question. */
export function removeQuestion(a: AgentAccount): string {
  const base = `Remove "${rowTitle(a)}"?`;
  return a.kind === 'api' ? base : base + ' Its login files stay in ~/.lumo/accounts.';
}

const kHour = 3600 * 1000;

/** A reset moment as the limit-reached note writes it. */
function resetWhen(at: number | null | undefined, now: number): string {
  if (!at) return 'later';
  const d = new Date(at);
  const time = d.toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
  if (at - now < 20 * kHour) return time;
  return d.toLocaleDateString([], { weekday: 'short' }) + ' ' + time;
}

/** The time left until a reset. */
export function resetsIn(ms: number): string {
  const min = ms / 60000;
  if (min < 60) return `in ${Math.round(min)} min`;
  const hours = ms / kHour;
  if (hours < 36) {
    const n = Math.round(hours);
    return `in ${n} hour${n > 1 ? 's' : ''}`;
  }
  const n = Math.round(hours / 24);
  return `in ${n} day${n > 1 ? 's' : ''}`;
}

export interface UsageBar {
  label: string;
  pct: number;
  tone: 'ok' | 'warn' | 'full';
  note: string;
  stale: boolean;
}

/** One bar per limit present. */
export function usageBars(usage: AccountUsage, now: number): UsageBar[] {
  const windows: [string, UsageWindow | null | undefined][] = [
    ['5-hour limit', usage.five_hour],
    ['Weekly limit', usage.seven_day],
    ['Monthly limit', usage.month],
  ];
  const bars: UsageBar[] = [];
  for (const [label, w] of windows) {
    if (!w) continue;
    const pct = Math.max(0, Math.min(100, Math.round(w.pct)));
    const tone = pct >= 90 ? 'full' : pct >= 70 ? 'warn' : 'ok';
    const stale = !!w.resets_at && w.resets_at <= now;
    let note: string;
    if (stale) note = 'Reset since — refresh to update';
    else if (pct >= 100) note = 'Limit reached · resets ' + resetWhen(w.resets_at, now);
    else note = w.resets_at ? 'resets ' + resetsIn(w.resets_at - now) : '';
    bars.push({ label, pct, tone, note, stale });
  }
  return bars;
}

/** How long ago the usage was read. */
export { agoText as checkedAgo } from '../hub/context';

export function usageSource(source: string | null | undefined): string {
  switch (source) {
    case 'cache':
      return "Claude Code's own record";
    case 'log':
      return "the agent's session log";
    case 'refresh':
      return 'the agent, when you pressed ↻';
    default:
      return 'the agent, during a turn';
  }
}

/** A money amount: "<$0.01" below one cent, else two decimals. */
export function money(dollars: number): string {
  if (dollars > 0 && dollars < 0.01) return '<$0.01';
  return '$' + dollars.toFixed(2);
}

/** The line of an API connection that spent something this month; none otherwise. */
export function spendLine(cost: ApiCost | undefined): string | null {
  if (!cost || !(cost.month > 0)) return null;
  return `${money(cost.month)} this month · ${cost.today > 0 ? money(cost.today) : '$0.00'} today`;
}

/**
 * A limit refresh's failure (the core's error) as the row shows it: a missing agent as the core
 * says it, any other failure after "Couldn't read the limits — ".
 */
export function refreshFailure(error: unknown): string {
  const text = errorText(error);
  return coreErrorKind(error) === 'not_installed' ? text : "Couldn't read the limits — " + text;
}

/** The model button's text: the chosen model's label, or the catalogue's default, or "<name>'s default". */
export function modelButtonLabel(name: string, catalog: ModelCatalog | null, model: string): string {
  if (!catalog) return model ? model : `${name}'s default`;
  const chosen = model || catalog.models.find((m) => m.is_default)?.id;
  if (!chosen) return `${name}'s default`;
  return modelLabelIn(catalog, chosen);
}

/** The models that match a search, grouped by their group in catalogue order. */
export function modelGroups(
  models: readonly CatalogModel[],
  search: string,
): { group: string; models: CatalogModel[] }[] {
  const q = search.trim().toLowerCase();
  const found = q
    ? models.filter((m) => [m.label, m.id, m.description ?? ''].some((t) => t.toLowerCase().includes(q)))
    : models;
  const groups: { group: string; models: CatalogModel[] }[] = [];
  for (const m of found) {
    const group = m.group ?? '';
    let entry = groups.find((g) => g.group === group);
    if (!entry) groups.push((entry = { group, models: [] }));
    entry.models.push(m);
  }
  return groups;
}

/** The stored new-chat defaults of every agent, with "" for "the agent's default". */
export type AgentDefaults = Record<string, { model: string; effort: string }>;

export function defaultsFrom(reply: unknown, agents: readonly string[]): AgentDefaults {
  const raw = (reply && typeof reply === 'object' ? (reply as Record<string, unknown>).agents : null) ?? {};
  const out: AgentDefaults = {};
  for (const id of agents) {
    const entry = (raw as Record<string, { model?: unknown; effort?: unknown }>)[id] ?? {};
    out[id] = {
      model: typeof entry.model === 'string' ? entry.model : '',
      effort: typeof entry.effort === 'string' ? entry.effort : '',
    };
  }
  return out;
}
