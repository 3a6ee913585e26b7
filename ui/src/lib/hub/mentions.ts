// "@" mentions of workspace files and folders: when the composer's file menu opens, what it
// offers and in which order, what picking inserts, and how mentions (and a leading "/command")
// are found again in a message's text for pills.
import { scorePath } from './fuzzy';

/** The open mention at the caret: where its "@" is and the text typed after it. */
export interface MentionQuery {
  start: number;
  query: string;
}

/**
 * The mention being typed: an "@" at the start or after white space with no white space between it
 * and the caret (and no selection); null otherwise, so an "@" inside a word opens nothing.
 */
export function mentionQuery(text: string, caret: number, selection = 0): MentionQuery | null {
  if (selection) return null;
  const before = text.slice(0, caret);
  const at = before.lastIndexOf('@');
  if (at < 0) return null;
  if (at > 0 && !/\s/.test(before[at - 1]!)) return null;
  const query = before.slice(at + 1);
  if (/\s/.test(query)) return null;
  return { start: at, query };
}

/** The workspace's files and every folder holding one (with a trailing "/"). */
export function mentionCandidates(files: readonly string[]): string[] {
  const folders = new Set<string>();
  for (const file of files) {
    const parts = file.replace(/\\/g, '/').split('/');
    for (let i = 1; i < parts.length; i++) folders.add(`${parts.slice(0, i).join('/')}/`);
  }
  return [...files, ...folders];
}

/**
 * The menu's rows for a query: scored like Go to file, the chat's changed files first (+300 with a
 * query; without one, changed files before the rest and shallow paths before deep ones).
 */
export function rankMentions(
  candidates: readonly string[],
  query: string,
  changed: ReadonlySet<string>,
  limit = 50,
): string[] {
  const q = query.toLowerCase();
  const rows: { path: string; score: number }[] = [];
  for (const path of candidates) {
    const folder = path.endsWith('/');
    const bare = folder ? path.slice(0, -1) : path;
    let score = scorePath(bare, q);
    if (score <= 0) continue;
    const isChanged = !folder && changed.has(path);
    if (q) score += isChanged ? 300 : 0;
    else score = (isChanged ? 1000 : 0) - 10 * bare.split('/').length;
    rows.push({ path, score });
  }
  return rows
    .sort((a, b) => b.score - a.score || a.path.length - b.path.length || a.path.localeCompare(b.path))
    .slice(0, limit)
    .map((row) => row.path);
}

/** The text after picking `path` for the mention at `start`, and where the caret goes. */
export function pickMention(text: string, mention: MentionQuery, path: string): { text: string; caret: number } {
  const end = mention.start + 1 + mention.query.length;
  const token = /\s/.test(path) ? `@"${path}"` : `@${path}`;
  const rest = text.slice(end);
  const spaced = /^\s/.test(rest) ? rest : ` ${rest}`;
  const head = text.slice(0, mention.start) + token;
  return { text: head + spaced, caret: head.length + 1 };
}

/** A piece of a message's text: plain, a mention of a known path, or a leading command. */
export type TextPart =
  | { kind: 'text'; text: string }
  | { kind: 'mention'; text: string; path: string; folder: boolean }
  | { kind: 'command'; text: string };

const kTrailing = '.,;:!?)';

/** The known path a token names: as written, or a folder written without its slash. */
function knownPath(token: string, known: ReadonlySet<string>): string | null {
  if (known.has(token)) return token;
  if (!token.endsWith('/') && known.has(`${token}/`)) return `${token}/`;
  return null;
}

/**
 * The message's text cut into pieces: `@"…"` and `@word` tokens at the start or after white space
 * that name a known file or folder (unquoted ones lose trailing punctuation until they do), and a
 * leading "/word" that is a known command.
 */
export function textParts(text: string, known: ReadonlySet<string>, commands: ReadonlySet<string>): TextPart[] {
  const parts: TextPart[] = [];
  let plainFrom = 0;
  let i = 0;
  const command = /^\/(\S+)/.exec(text);
  if (command && commands.has(command[1]!)) {
    parts.push({ kind: 'command', text: command[0] });
    plainFrom = i = command[0].length;
  }
  while (i < text.length) {
    const at = text.indexOf('@', i);
    if (at < 0) break;
    i = at + 1;
    if (at > 0 && !/\s/.test(text[at - 1]!)) continue;
    let token: string;
    let path: string | null = null;
    if (text[at + 1] === '"') {
      const close = text.indexOf('"', at + 2);
      if (close < 0) continue;
      token = text.slice(at, close + 1);
      path = knownPath(text.slice(at + 2, close), known);
    } else {
      token = /^@\S*/.exec(text.slice(at))![0];
      while (token.length > 1) {
        path = knownPath(token.slice(1), known);
        if (path || !kTrailing.includes(token.at(-1)!)) break;
        token = token.slice(0, -1);
      }
    }
    if (!path) continue;
    if (at > plainFrom) parts.push({ kind: 'text', text: text.slice(plainFrom, at) });
    parts.push({ kind: 'mention', text: token, path, folder: path.endsWith('/') });
    plainFrom = i = at + token.length;
  }
  if (plainFrom < text.length) parts.push({ kind: 'text', text: text.slice(plainFrom) });
  return parts;
}
