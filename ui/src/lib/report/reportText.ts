// The texts of the problem-report and feature-request forms: the system lines and error lines
// they show under "What's sent", the seed error as it is sent, the e-mail check, the file list
// rules and the form object handed to `report_send`.

import { addPaths, baseName } from '../hub/attachments';
import { maskSecrets } from './secretMask';

export interface ReportAgent {
  name: string;
  installed: boolean;
  version: string | null;
}

/** What `report_context` answers (the members the forms read). */
export interface ReportContext {
  app_version?: string;
  build?: string;
  macos?: string;
  model?: string;
  arch?: string;
  voice?: string;
  signed_in?: boolean | null;
  agents?: ReportAgent[];
}

/** One record of `errlog_recent`. */
export interface RecentError {
  ts: number;
  source: string;
  text: string;
}

export interface ReportSeed {
  title?: string;
  text?: string;
  agent?: string;
  version?: string;
  model?: string;
}

/** The form object sent with `report_send`. */
export interface ReportForm {
  kind?: 'request';
  description: string;
  email: string | null;
  source: string;
  from?: string;
  error?: ReportSeed | null;
  errors?: string | null;
  chat?: string | null;
  files: string[];
}

export const kMaxFiles = 10;
const kSeedChars = 8000;

/** The lines of "Always — this computer and Lumo". */
export function systemLines(context: ReportContext | null, signedIn: boolean): string[] {
  const c = context ?? {};
  const lumo = `Lumo ${c.app_version || '?'}${c.build === 'dev' ? ' (dev build)' : ''}`;
  let system = c.macos || 'Windows';
  if (c.model) system += ` · ${c.model}`;
  if (c.arch) system += ` · ${c.arch}`;
  const voice = `Voice: ${c.voice || '?'} · ${signedIn ? 'signed in' : 'signed out'}`;
  const installed = (c.agents ?? []).filter((a) => a.installed);
  const agents = installed.length
    ? `Agents: ${installed.map((a) => (a.version ? `${a.name} ${a.version}` : a.name)).join(', ')}`
    : 'Agents: none installed';
  return [lumo, system, voice, agents];
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** "<MM>-<DD> <HH>:<MM> <source>: <text>" per error, white space collapsed, secrets masked. */
export function errorLines(errors: readonly RecentError[]): string {
  return errors
    .map((e) => {
      const at = new Date(e.ts < 1e12 ? e.ts * 1000 : e.ts);
      const stamp = `${two(at.getMonth() + 1)}-${two(at.getDate())} ${two(at.getHours())}:${two(at.getMinutes())}`;
      const text = maskSecrets(e.text.replace(/\s+/g, ' ').trim());
      return `${stamp} ${e.source}: ${text}`;
    })
    .join('\n');
}

/** The seed error's text as sent: its last 8,000 characters ("…" in front when cut), masked. */
export function seedText(text: string): string {
  const chars = [...text];
  const kept = chars.length > kSeedChars ? `…${chars.slice(-kSeedChars).join('')}` : text;
  return maskSecrets(kept);
}

/** A non-empty part without spaces or at signs, an at sign, and a domain with a dot. */
export function emailLooksValid(email: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email.trim());
}

/** The files with the added ones merged in, without duplicates, at most ten. */
export function mergePaths(files: readonly string[], added: readonly string[]): string[] {
  return addPaths(files, added).slice(0, kMaxFiles);
}

/** The last path component, for chips and "What's sent". */
export const fileName = baseName;

/** Whether the form may be sent now. */
export function canSend(description: string, busy: boolean, signedIn: boolean, email: string): boolean {
  return description.trim() !== '' && !busy && (signedIn || emailLooksValid(email));
}

export interface ProblemParts {
  description: string;
  email: string;
  signedIn: boolean;
  via: string;
  from: string;
  seed: ReportSeed | null;
  seedIncluded: boolean;
  errors: readonly RecentError[];
  errorsIncluded: boolean;
  chatMarkdown: string | null;
  files: readonly string[];
}

/** The problem report's form: exactly what "What's sent" shows. */
export function problemForm(p: ProblemParts): ReportForm {
  const lines = p.errorsIncluded && p.errors.length ? errorLines(p.errors) : null;
  return {
    description: p.description.trim(),
    email: p.signedIn ? null : p.email.trim(),
    source: p.via,
    from: p.from,
    error: p.seed && p.seedIncluded ? { ...p.seed, text: seedText(p.seed.text ?? '') } : null,
    errors: lines,
    chat: p.chatMarkdown,
    files: [...p.files],
  };
}

/** The feature request's form. */
export function requestForm(
  description: string,
  email: string,
  signedIn: boolean,
  via: string,
  files: readonly string[],
): ReportForm {
  return {
    kind: 'request',
    description: description.trim(),
    email: signedIn ? null : email.trim(),
    source: via,
    files: [...files],
  };
}

/** One part of "What's sent": a heading and what goes under it (`lines` keeps the line breaks). */
export interface SentPart {
  heading: string;
  text: string;
  lines?: boolean;
}

export interface ProblemSentParts {
  thisComputer: string;
  system: readonly string[];
  /** The seed error's text as the card had it, when it is sent, else null. */
  seed: string | null;
  /** The recent errors when they are sent, else null. */
  errors: readonly RecentError[] | null;
  chat: boolean;
  fileNames: readonly string[];
}

/** The problem report's "What's sent", in the order the form lists it. */
export function problemSent(p: ProblemSentParts): SentPart[] {
  const parts: SentPart[] = [
    { heading: `Always — ${p.thisComputer} and Lumo`, text: p.system.join('\n'), lines: true },
  ];
  if (p.seed !== null) parts.push({ heading: 'The error', text: seedText(p.seed), lines: true });
  if (p.errors !== null)
    parts.push({
      heading: "Lumo's recent errors",
      text: p.errors.length ? errorLines(p.errors) : 'None in the last week.',
      lines: true,
    });
  if (p.chat)
    parts.push({
      heading: 'This chat',
      text: "The whole conversation as Markdown — the steps' output left out, keys and passwords masked.",
    });
  parts.push({ heading: 'Files', text: p.fileNames.length ? p.fileNames.join(', ') : 'None' });
  parts.push({ heading: 'Never', text: "Your other chats, your project's files, your accounts' keys." });
  return parts;
}

/** The feature request's "What's sent". */
export function requestSent(thisComputer: string, system: readonly string[], fileNames: readonly string[]): SentPart[] {
  return [
    { heading: 'Your words and files', text: fileNames.length ? fileNames.join(', ') : 'No files' },
    { heading: `Always — ${thisComputer} and Lumo`, text: system.join('\n'), lines: true },
    { heading: 'Never', text: "Your chats, your project's files, your accounts' keys." },
  ];
}

/** The chat an error card belongs to, as far as the report's seed names it. */
export interface SeedChat {
  agent?: string | null;
  version?: string | null;
  model?: string | null;
}

/** The seed of a report opened from an error card: the card's title and text and the chat's agent. */
export function errorSeed(title: string, text: string, chat: SeedChat | null): ReportSeed {
  const seed: ReportSeed = { title, text };
  if (chat?.agent) seed.agent = chat.agent;
  if (chat?.version) seed.version = chat.version;
  if (chat?.model) seed.model = chat.model;
  return seed;
}

/** The seed's line under its title: " · <agent> <version> · <model>", the parts present. */
export function seedByline(seed: ReportSeed): string {
  const agent = seed.agent ? ` · ${[seed.agent, seed.version].filter(Boolean).join(' ')}` : '';
  return agent + (seed.model ? ` · ${seed.model}` : '');
}
