// File references in agent replies: which texts name a file of the chat's workspace, at which
// lines, and whether the reply's turn changed it.

export interface FileRef {
  /** Relative to the workspace root, with "/". */
  path: string;
  line?: number;
  end?: number;
  /** The turn number when that turn changed the file. */
  n?: number;
}

/** The files of a workspace: their relative paths, and the paths by file name. */
export interface FileIndex {
  paths: ReadonlySet<string>;
  byName: ReadonlyMap<string, readonly string[]>;
}

/** What a reply's turn did to files. */
export interface TurnContext {
  n?: number;
  changed: readonly string[];
  touched: readonly string[];
}

export function buildFileIndex(paths: readonly string[]): FileIndex {
  const byName = new Map<string, string[]>();
  for (const path of paths) {
    const name = path.slice(path.lastIndexOf('/') + 1);
    const list = byName.get(name);
    if (list) list.push(path);
    else byName.set(name, [path]);
  }
  return { paths: new Set(paths), byName };
}

const kName = String.raw`[A-Za-z0-9_@+\-\[\]][A-Za-z0-9_@+\-\[\].]*`;
const kExt = String.raw`\.[A-Za-z][A-Za-z0-9_+\-]*`;
const kSuffix = String.raw`(?::(\d{1,6})(?:-(\d{1,6})|:(\d{1,6}))?|#L(\d{1,6})(?:-L?(\d{1,6}))?)?`;
const kPathBody = String.raw`(?:~\/|\.\/|\.\.\/|[A-Za-z]:[\\/]|\/|\\\\)?(?:(?:${kName}|\.\.?)[\\/])*${kName.replace(/\*$/, '*?')}${kExt}`;

/** The whole candidate must be a path, with an optional line or range. */
const kWholeRef = new RegExp(String.raw`^(${kPathBody})${kSuffix}$`);
/** Paths inside running text: not glued to a word or path character on either side. */
export const kPathInText = new RegExp(String.raw`(?<![\w/.~@:\-\\])(${kPathBody})${kSuffix}(?![\w/@\-\\])`, 'g');

/** Parses a candidate text: the path and its line range, or null. */
export function parseRef(text: string): { path: string; line?: number; end?: number } | null {
  const match = kWholeRef.exec(text.trim());
  if (!match) return null;
  const path = match[1]!;
  if (path.length > 300 || path.includes('://')) return null;
  const line = Number(match[2] ?? match[5] ?? 0);
  const endText = match[3] ?? match[6];
  const out: { path: string; line?: number; end?: number } = { path };
  if (line > 0) {
    out.line = line;
    if (endText !== undefined && Number(endText) > line) out.end = Number(endText);
  }
  return out;
}

/** Makes a path relative to the workspace root; null when it lies outside or is not clean. */
export function normaliseRefPath(path: string, root: string): string | null {
  if (path.startsWith('~')) return null;
  let rel = path.replace(/\\/g, '/');
  if (/^[A-Za-z]:\//.test(rel) || rel.startsWith('/') || rel.startsWith('//')) {
    const base = root.replace(/\\/g, '/').replace(/\/+$/, '');
    if (!base || !rel.startsWith(`${base}/`)) return null;
    rel = rel.slice(base.length + 1);
  }
  while (rel.startsWith('./')) rel = rel.slice(2);
  if (rel === '' || rel.split('/').some((seg) => seg === '' || seg === '..')) return null;
  return rel;
}

/** Resolves a candidate text to a file of the workspace, or null. */
export function resolveRef(text: string, root: string, index: FileIndex, turn?: TurnContext): FileRef | null {
  const parsed = parseRef(text);
  if (!parsed) return null;
  const rel = normaliseRefPath(parsed.path, root);
  if (!rel) return null;
  const changed = turn?.changed ?? [];
  let found: string | null = null;
  if (index.paths.has(rel) || changed.includes(rel)) found = rel;
  else {
    const name = rel.slice(rel.lastIndexOf('/') + 1);
    const all = new Set([
      ...(index.byName.get(name) ?? []),
      ...changed.filter((p) => p.endsWith(`/${name}`) || p === name),
    ]);
    const candidates = [...all].filter((p) => p === rel || p.endsWith(`/${rel}`));
    const inChanged = candidates.filter((p) => changed.includes(p));
    const inTouched = candidates.filter((p) => (turn?.touched ?? []).includes(p));
    if (inChanged.length) found = inChanged.length === 1 ? inChanged[0]! : null;
    else if (inTouched.length) found = inTouched.length === 1 ? inTouched[0]! : null;
    else if (candidates.length === 1) found = candidates[0]!;
  }
  if (!found) return null;
  const ref: FileRef = { path: found };
  if (parsed.line) ref.line = parsed.line;
  if (parsed.end) ref.end = parsed.end;
  if (turn?.n !== undefined && changed.includes(found)) ref.n = turn.n;
  return ref;
}

/** A file link's title: "Open <name>", its lines, and whether the turn changed it. */
export function fileLinkTitle(ref: FileRef): string {
  const name = ref.path.slice(ref.path.lastIndexOf('/') + 1);
  let title = `Open ${name}`;
  if (ref.line && ref.end) title += ` · lines ${ref.line}–${ref.end}`;
  else if (ref.line) title += ` · line ${ref.line}`;
  if (ref.n !== undefined) title += ' — what this turn changed';
  return title;
}
