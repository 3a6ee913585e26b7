// Path texts as the core hands them over: Windows paths (a drive letter or two backslashes first,
// either slash a separator, case ignored) and POSIX paths ("/" only, case kept).

export function isWindowsPath(path: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\');
}

function separatorOf(path: string): string {
  return isWindowsPath(path) ? '\\' : '/';
}

function splitter(windows: boolean): RegExp {
  return windows ? /[\\/]/ : /\//;
}

/** The last segment once trailing separators are gone; the path itself when nothing is left. */
export function pathBaseName(path: string): string {
  const windows = isWindowsPath(path);
  const trimmed = path.replace(windows ? /[\\/]+$/ : /\/+$/, '');
  if (trimmed === '') return path;
  const segments = trimmed.split(splitter(windows));
  return segments[segments.length - 1]!;
}

/** Joins a part to a base path with one separator of the base's kind between them. */
export function pathJoin(base: string, part: string): string {
  const windows = isWindowsPath(base);
  const sep = separatorOf(base);
  let head = base.replace(windows ? /[\\/]+$/ : /\/+$/, '');
  if (head === '' && base !== '') {
    head = base[0]!;
  } else if (windows && /^[A-Za-z]:$/.test(head)) {
    head += base.includes('\\') ? '\\' : '/';
  }
  const tail = part.replace(windows ? /^[\\/]+/ : /^\/+/, '').replaceAll('/', sep);
  if (head.endsWith('/') || head.endsWith('\\')) return head + tail;
  return head + sep + tail;
}

/**
 * The segments of a path for comparison: the long-path prefixes removed, trailing empty segments
 * dropped; `keys` are the segments as compared (lower-cased for Windows paths).
 */
function segmentsOf(path: string): { windows: boolean; segments: string[]; keys: string[] } {
  const windows = isWindowsPath(path);
  let text = path;
  if (windows) {
    if (text.startsWith('\\\\?\\UNC\\')) text = '\\\\' + text.slice('\\\\?\\UNC\\'.length);
    else if (text.startsWith('\\\\?\\')) text = text.slice('\\\\?\\'.length);
  }
  const segments = text.split(splitter(windows));
  while (segments.length > 1 && segments[segments.length - 1] === '') segments.pop();
  return { windows, segments, keys: windows ? segments.map((s) => s.toLowerCase()) : segments };
}

export function pathsEqual(a: string, b: string): boolean {
  const left = segmentsOf(a);
  const right = segmentsOf(b);
  if (left.windows !== right.windows || left.keys.length !== right.keys.length) return false;
  return left.keys.every((key, i) => key === right.keys[i]);
}

/** The path relative to a folder ("/"-joined), only when it lies strictly inside it; else null. */
export function pathRelative(path: string, folder: string): string | null {
  if (folder === '') return null;
  const inner = segmentsOf(path);
  const outer = segmentsOf(folder);
  if (inner.windows !== outer.windows || inner.keys.length <= outer.keys.length) return null;
  if (!outer.keys.every((key, i) => key === inner.keys[i])) return null;
  const rest = inner.segments.slice(outer.keys.length);
  if (rest.some((segment) => segment === '')) return null;
  return rest.join('/');
}

/** Joins the non-empty segments with "\". */
export function pathFromSegments(segments: readonly string[]): string {
  return segments
    .filter((s) => s !== '')
    .join('/')
    .replaceAll('/', '\\');
}
