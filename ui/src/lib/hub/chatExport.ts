// A chat's reading copy: its transcript entries made into export items (internal steps, undone
// turns and retried messages left out, the project's paths shortened, secrets masked), and those
// items written as a Markdown document or a self-contained web page.

import type { ChatExportRows } from '../bridge';
import { maskSecrets } from '../report/secretMask';
import { baseName } from './attachments';
import { dimmedFrom } from './chatControls';
import { retriedTurns, stripReplyMarkers } from './entries';
import { escapeHtml, renderMarkdown } from './markdown';
import type { Entry } from './transcript';

/** What `chat_export_rows` answers about the chat. */
export type ExportMeta = ChatExportRows['meta'];

export interface QuestionPair {
  q: string;
  picked: string[];
  other: string;
  answered: boolean;
}

export type ExportItem =
  | { type: 'you'; ts: number; text: string; files: string[]; voice: boolean }
  | { type: 'agent'; ts: number; text: string }
  | { type: 'step'; name: string; text: string; failed: boolean }
  | { type: 'files'; files: { path: string; added: number; removed: number }[] }
  | { type: 'question'; pairs: QuestionPair[] }
  | { type: 'note'; label: string; text: string }
  | { type: 'divider'; text: string };

export interface ExportDoc {
  title: string;
  where: string;
  dates: string;
  agent: string;
  items: ExportItem[];
}

const kNoteLabels: Record<string, string> = {
  stopped: 'Stopped',
  revert: 'Undo',
  handoff: 'Handoff',
  model: 'Model',
  chain: 'Chain',
  setup: 'Setup',
  agent_pick: 'Agent',
  account_switch: 'Account',
  merged: 'Merged',
  branch: 'Branch',
  note: 'Lumo',
  interrupted: 'Interrupted',
  login_needed: 'Sign-in',
  update_needed: 'Update',
};

const kStepNames: Record<string, string> = {
  execute: 'Bash',
  exec: 'Bash',
  read: 'Read',
  edit: 'Edit',
  delete: 'Delete',
  move: 'Move',
  search: 'Search',
  fetch: 'Fetch',
  think: 'Think',
  todo: 'Tasks',
};

const kHelperScripts = ['lumo_tasks.py', 'lumo_ask.py', 'lumo_report.py', 'lumo_permit.py', 'lumo_screenshot.py'];

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function firstLine(value: string): string {
  return value.trim().split('\n')[0]!.trim();
}

/** "YYYY-MM-DD HH:MM" in local time. */
export function exportDate(ms: number): string {
  const d = new Date(ms);
  const two = (n: number): string => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

function clock(ms: number): string {
  return exportDate(ms).slice(11);
}

function escapeRegExp(value: string): string {
  return value.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/**
 * Shortens the chat's paths in a text: the working folder and the project folder (not "/" and not
 * the home folder), longest first, read relative where a path goes on inside them and as "." where
 * they stand alone; then the home folder as "~".
 */
export function shortenPaths(value: string, meta: Pick<ExportMeta, 'cwd' | 'folder' | 'home'>): string {
  const trim = (p: string): string => p.replace(/\/+$/, '');
  const home = trim(meta.home);
  const projects = [...new Set([meta.cwd, meta.folder].map(trim))]
    .filter((p) => p && p !== home && p !== '')
    .sort((a, b) => b.length - a.length);
  const replace = (input: string, path: string, alone: string, inside: string): string => {
    const bare = escapeRegExp(path.replace(/^\/+/, ''));
    const pattern = new RegExp(`(^|[\\s'"\`(=:\\[])(\\/?${bare})(\\/|(?=[\\s'"\`),:;\\]]|$))`, 'gm');
    return input.replace(pattern, (_all, before: string, _path: string, after: string) =>
      after === '/' ? `${before}${inside}` : `${before}${alone}`,
    );
  };
  let out = value;
  for (const path of projects) out = replace(out, path, '.', '');
  if (home && home !== '') out = replace(out, home, '~', '~/');
  return out;
}

function clean(value: string, meta: ExportMeta): string {
  return maskSecrets(shortenPaths(value, meta));
}

const kVoiceStart = 'A voice request from the user, relayed by Lumo';

/** The user's own words of a relayed voice request: the reviewed request, else the paraphrase, else their lines. */
export function spokenWords(value: string): string {
  const lines = value.split('\n');
  const section = (header: string): string | null => {
    const at = lines.findIndex((line) => line.trim() === header);
    if (at < 0) return null;
    const rest = lines.slice(at + 1);
    const end = rest.findIndex((line) => /^\[.*\]$/.test(line.trim()));
    return (end < 0 ? rest : rest.slice(0, end)).join('\n').trim();
  };
  const reviewed = section('[Request — reviewed by the user]') ?? section("[Lumo's paraphrase — reference/hint only]");
  if (reviewed !== null) return reviewed;
  const at = lines.findIndex((line) => line.trim() === "[Voice conversation — the user's words are the task]");
  if (at >= 0) {
    return lines
      .slice(at + 1)
      .filter((line) => line.startsWith('User: '))
      .map((line) => line.slice('User: '.length))
      .join('\n')
      .trim();
  }
  return value.trim();
}

function isInternalStep(entry: Entry): boolean {
  const kind = text(entry.tool_kind).toLowerCase();
  if (kind === 'exitplanmode' || kind === 'question') return true;
  const said = `${text(entry.text)} ${text(entry.title)}`;
  return (
    said.includes('lumo-agent') ||
    /\.lumo\/skill\//.test(said) ||
    kHelperScripts.some((script) => said.includes(script)) ||
    said.includes('.lumo-uploads/handoff-')
  );
}

function stepName(kind: string): string {
  if (kStepNames[kind]) return kStepNames[kind];
  if (kind && kind !== 'other') return kind.charAt(0).toUpperCase() + kind.slice(1);
  return 'Step';
}

function plural(n: number, one: string): string {
  return `${n} ${one}${n === 1 ? '' : 's'}`;
}

function subAgentNote(entry: Entry, entries: readonly Entry[]): ExportItem {
  const sub = (entry.sub ?? {}) as { type?: string; start?: number; end?: number };
  const steps = entries.filter((e) => e.kind === 'tool' && e.parent !== undefined && e.parent === entry.id).length;
  const desc = firstLine(text(entry.text) || text(entry.title));
  let line = desc;
  if (typeof sub.end === 'number') {
    const start = typeof sub.start === 'number' ? sub.start : entry.ts;
    line += ` — ${clock(start)} → ${clock(sub.end)}, ${plural(steps, 'step')}`;
  } else if (steps) line += ` — ${plural(steps, 'step')}`;
  const result = text(entry.output).replace(/\s+/g, ' ').trim().slice(0, 300);
  if (result) line += `. Result: ${result}`;
  return { type: 'note', label: `Subagent (${sub.type ?? 'Agent'})`, text: line };
}

function questionPairs(entry: Entry): QuestionPair[] {
  const asked = (entry.question ?? {}) as { questions?: { question?: unknown }[] };
  const answer = (entry.answer ?? null) as {
    answers?: { selected?: unknown; other?: unknown }[];
    cancelled?: unknown;
  } | null;
  const questions = Array.isArray(asked.questions) ? asked.questions : [];
  return questions.map((q, i) => {
    const given = answer && answer.cancelled !== true && Array.isArray(answer.answers) ? answer.answers[i] : undefined;
    const picked = Array.isArray(given?.selected) ? given.selected.map(String) : [];
    const other = text(given?.other);
    return { q: text(q.question), picked, other, answered: !!given && (picked.length > 0 || other !== '') };
  });
}

function planText(entry: Entry): string {
  const list = Array.isArray(entry.entries) ? (entry.entries as { status?: unknown }[]) : null;
  const total = list ? list.length : Number(entry.total) || 0;
  const done = list
    ? list.filter((e) => e.status === 'completed' || e.status === 'done').length
    : Number(entry.done) || 0;
  const said = firstLine(text(entry.text));
  return `${done} of ${total} done${said ? ` · ${said}` : ''}`;
}

/** The chat's entries as export items, in transcript order. */
export function exportItems(rows: readonly Entry[], meta: ExportMeta): ExportItem[] {
  const dimFrom = dimmedFrom(rows);
  const { hiddenStarts, errorShown } = retriedTurns(rows);
  const items: ExportItem[] = [];
  const agent = meta.agent || 'The agent';
  const note = (label: string, value: string): void => {
    items.push({ type: 'note', label, text: clean(value, meta) });
  };
  rows.forEach((entry, i) => {
    if (entry.parent || entry.ts >= dimFrom || hiddenStarts.has(i)) return;
    const said = text(entry.text);
    switch (entry.kind) {
      case 'user': {
        const words = stripReplyMarkers(said);
        if (words.startsWith('[Handoff]')) {
          const last = items[items.length - 1];
          if (!(last?.type === 'note' && last.label === 'Handoff'))
            note('Handoff', `${agent} was given the conversation so far`);
          return;
        }
        const voice = words.startsWith(kVoiceStart);
        const shown = voice ? spokenWords(words) : words.trim();
        const files = Array.isArray(entry.attachments) ? entry.attachments.map((a) => baseName(String(a))) : [];
        if (shown || files.length) items.push({ type: 'you', ts: entry.ts, text: clean(shown, meta), files, voice });
        return;
      }
      case 'command':
        if (said.trim())
          items.push({ type: 'you', ts: entry.ts, text: clean(said.trim(), meta), files: [], voice: false });
        return;
      case 'agent': {
        const reply = stripReplyMarkers(said).trim();
        if (reply) items.push({ type: 'agent', ts: entry.ts, text: clean(reply, meta) });
        return;
      }
      case 'tool': {
        if (isInternalStep(entry)) return;
        const kind = text(entry.tool_kind).toLowerCase();
        if (kind === 'agent') {
          const sub = subAgentNote(entry, rows);
          if (sub.type === 'note') note(sub.label, sub.text);
          return;
        }
        const status = text(entry.status);
        items.push({
          type: 'step',
          name: stepName(kind),
          text: clean(firstLine(said || text(entry.title)), meta),
          failed: status === 'failed' || status === 'error',
        });
        return;
      }
      case 'files': {
        const files = Array.isArray(entry.files)
          ? (entry.files as { path?: unknown; added?: unknown; removed?: unknown }[])
          : [];
        if (files.length)
          items.push({
            type: 'files',
            files: files.map((f) => ({
              path: clean(text(f.path), meta),
              added: Number(f.added) || 0,
              removed: Number(f.removed) || 0,
            })),
          });
        return;
      }
      case 'question': {
        const pairs = questionPairs(entry).map((p) => ({
          ...p,
          q: clean(p.q, meta),
          picked: p.picked.map((x) => clean(x, meta)),
          other: clean(p.other, meta),
        }));
        if (pairs.length) items.push({ type: 'question', pairs });
        return;
      }
      case 'plan':
        note('Plan', planText(entry));
        return;
      case 'permission': {
        const decision = text(entry.decision);
        note('Permission', decision ? `${said} — ${decision}` : said);
        return;
      }
      case 'error':
        if (errorShown.has(i)) note('Error', firstLine(said));
        return;
      case 'screenshot': {
        const paths = Array.isArray(entry.paths) ? entry.paths.map((p) => baseName(String(p))) : [];
        note('Screenshot', paths.join(', '));
        return;
      }
      case 'compacted': {
        const shown = said.trim().replace('Compacted the context: ', 'Compacted · ');
        items.push({ type: 'divider', text: clean(shown || 'Compacted', meta) });
        return;
      }
      case 'cleared':
      case 'forked':
        items.push({ type: 'divider', text: clean(said.trim(), meta) });
        return;
      default: {
        const label = kNoteLabels[entry.kind];
        if (label && said.trim()) note(label, said.trim());
      }
    }
  });
  return items;
}

/** The document's head and items. */
export function exportDoc(rows: readonly Entry[], meta: ExportMeta): ExportDoc {
  const items = exportItems(rows, meta);
  const title = meta.title.trim() || 'Chat';
  const workspace = meta.workspace && meta.branch ? `${meta.workspace} (${meta.branch})` : meta.workspace;
  const agent = meta.agent && meta.model ? `${meta.agent} · ${meta.model}` : meta.agent;
  const where = [meta.project, workspace, agent].filter(Boolean).join(' · ');
  const firstTs = items.find((i): i is Extract<ExportItem, { ts: number }> => 'ts' in i)?.ts;
  const started = Math.min(meta.created || Infinity, firstTs ?? Infinity);
  const messages = items.filter((i) => i.type === 'you' || i.type === 'agent').length;
  const dates = [
    Number.isFinite(started) ? `Started ${exportDate(started)}` : '',
    meta.updated && meta.updated !== meta.created ? `last message ${exportDate(meta.updated)}` : '',
    plural(messages, 'message'),
  ]
    .filter(Boolean)
    .join(' · ');
  return { title, where, dates, agent: meta.agent || 'Agent', items };
}

function answerText(pair: QuestionPair): string {
  return [...pair.picked, ...(pair.other ? [`“${pair.other}”`] : [])].join(', ');
}

/** The Markdown document; `now` dates the footer. */
export function exportMarkdown(doc: ExportDoc, now: number): string {
  const blocks: string[] = [];
  let steps: string[] = [];
  const flush = (): void => {
    if (steps.length) blocks.push(steps.join('\n'));
    steps = [];
  };
  let previous: ExportItem['type'] | null = null;
  for (const item of doc.items) {
    if (item.type !== 'step') flush();
    switch (item.type) {
      case 'step':
        steps.push(`- ${item.name}: ${item.text}${item.failed ? ' (failed)' : ''}`);
        break;
      case 'you': {
        let block = `## You${item.voice ? ' (by voice)' : ''} · ${exportDate(item.ts)}\n\n${item.text}`;
        if (item.files.length) block += `${item.text ? '\n\n' : ''}Attached: ${item.files.join(', ')}`;
        blocks.push(block);
        break;
      }
      case 'agent':
        blocks.push(previous === 'agent' ? item.text : `## ${doc.agent} · ${exportDate(item.ts)}\n\n${item.text}`);
        break;
      case 'files':
        blocks.push(`Files changed: ${item.files.map((f) => `\`${f.path}\` (+${f.added} −${f.removed})`).join(', ')}`);
        break;
      case 'question':
        for (const pair of item.pairs)
          blocks.push(
            `> **Question:** ${pair.q}  \n${pair.answered ? `> **Answer:** ${answerText(pair)}` : '> _No answer_'}`,
          );
        break;
      case 'note':
        blocks.push(`_${item.label}: ${item.text}_`);
        break;
      case 'divider':
        blocks.push(`---\n\n_${item.text}_`);
        break;
    }
    previous = item.type;
  }
  flush();
  const head = `# ${doc.title}\n\n${doc.where ? `${doc.where}  \n` : ''}${doc.dates}\n`;
  const text = `${head}\n${blocks.join('\n\n')}\n\n---\n_Exported from Lumo · ${exportDate(now)}_\n`;
  return text.replace(/\n{3,}/g, '\n\n');
}

const kPageStyle = `body{margin:0;background:#f6f6f4;color:#1d1d1f;font:15px/1.55 system-ui,-apple-system,"Segoe UI",sans-serif}
main{max-width:760px;margin:0 auto;padding:32px 20px 48px}
header h1{font-size:24px;margin:0 0 6px}header p{margin:2px 0;color:#666;font-size:13px}
.you{margin:18px 0 18px auto;max-width:80%;background:#e7eefc;border-radius:14px;padding:10px 14px;white-space:pre-wrap}
.who{font-size:12px;color:#666;margin:20px 0 4px}.you .who{margin:0 0 4px}
.agent{margin:6px 0}.agent pre{background:#efefec;padding:10px;border-radius:8px;overflow:auto}
ul.steps{color:#555;font-size:13px;padding-left:20px}.failed{color:#b3261e}
.files code{background:#efefec;padding:1px 4px;border-radius:4px}.add{color:#1a7f37}.del{color:#b3261e}
blockquote{border-left:3px solid #ccc;margin:10px 0;padding:2px 12px}.dim{color:#999}
.note{color:#555;font-size:13px}hr{border:0;border-top:1px solid #ddd;margin:24px 0}
footer{color:#888;font-size:12px;margin-top:32px}`;

/** The web page: one HTML document with its own stylesheet and nothing loaded from outside. */
export function exportHtml(doc: ExportDoc, now: number): string {
  const parts: string[] = [];
  let steps: string[] = [];
  const flush = (): void => {
    if (steps.length) parts.push(`<ul class="steps">${steps.join('')}</ul>`);
    steps = [];
  };
  let previous: ExportItem['type'] | null = null;
  for (const item of doc.items) {
    if (item.type !== 'step') flush();
    switch (item.type) {
      case 'step':
        steps.push(
          `<li${item.failed ? ' class="failed"' : ''}><b>${escapeHtml(item.name)}</b> ${escapeHtml(item.text)}${item.failed ? ' · failed' : ''}</li>`,
        );
        break;
      case 'you':
        parts.push(
          `<div class="you"><div class="who">You${item.voice ? ' (by voice)' : ''} · ${escapeHtml(exportDate(item.ts))}</div>${escapeHtml(item.text)}${
            item.files.length ? `<div class="dim">Attached: ${escapeHtml(item.files.join(', '))}</div>` : ''
          }</div>`,
        );
        break;
      case 'agent':
        if (previous !== 'agent')
          parts.push(`<div class="who">${escapeHtml(doc.agent)} · ${escapeHtml(exportDate(item.ts))}</div>`);
        parts.push(`<div class="agent">${renderMarkdown(item.text, { page: true })}</div>`);
        break;
      case 'files':
        parts.push(
          `<p class="files">Files changed: ${item.files
            .map(
              (f) =>
                `<code>${escapeHtml(f.path)}</code> <span class="add">+${f.added}</span> <span class="del">−${f.removed}</span>`,
            )
            .join(', ')}</p>`,
        );
        break;
      case 'question':
        for (const pair of item.pairs)
          parts.push(
            `<blockquote><p><b>Question:</b> ${escapeHtml(pair.q)}</p>${
              pair.answered ? `<p><b>Answer:</b> ${escapeHtml(answerText(pair))}</p>` : '<p class="dim">No answer</p>'
            }</blockquote>`,
          );
        break;
      case 'note':
        parts.push(`<p class="note"><b>${escapeHtml(item.label)}</b> ${escapeHtml(item.text)}</p>`);
        break;
      case 'divider':
        parts.push(`<hr><p class="note">${escapeHtml(item.text)}</p>`);
        break;
    }
    previous = item.type;
  }
  flush();
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(doc.title)}</title>
<style>${kPageStyle}</style>
</head>
<body>
<main>
<header><h1>${escapeHtml(doc.title)}</h1>${doc.where ? `<p>${escapeHtml(doc.where)}</p>` : ''}<p>${escapeHtml(doc.dates)}</p></header>
${parts.join('\n')}
<footer>Exported from Lumo · ${escapeHtml(exportDate(now))}</footer>
</main>
</body>
</html>
`;
}

/** The file name offered: the title's letters and digits joined by dashes, then the date and extension. */
export function exportFileName(title: string, format: 'md' | 'html', now: number): string {
  const stem =
    title
      .toLowerCase()
      .replace(/[^\p{L}\p{N}]+/gu, '-')
      .slice(0, 60)
      .replace(/^-+|-+$/g, '') || 'chat';
  return `${stem}-${exportDate(now).slice(0, 10)}.${format}`;
}

/** The picked name with the format's extension added when it has none of that format's. */
export function withExportExtension(path: string, format: 'md' | 'html'): string {
  const known = format === 'html' ? /\.html?$/i : /\.(md|markdown)$/i;
  return known.test(path) ? path : `${path}.${format}`;
}
