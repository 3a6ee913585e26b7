// The names a chat's export is offered under: the file name the save dialog starts with, and the
// extension a picked name is given when it has none of its format's. The core makes the document.

/** "YYYY-MM-DD HH:MM" in local time. */
export function exportDate(ms: number): string {
  const d = new Date(ms);
  const two = (n: number): string => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The file name offered: the title's letters and digits joined by dashes, then the date and extension. */
export function exportFileName(title: string, format: 'md' | 'html', now: number): string {
  const words = title.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, '-');
  // Cut by characters: a cut between the two halves of a letter beyond U+FFFF would leave a name
  // that no call to the core can carry.
  const stem =
    Array.from(words)
      .slice(0, 60)
      .join('')
      .replace(/^-+|-+$/g, '') || 'chat';
  return `${stem}-${exportDate(now).slice(0, 10)}.${format}`;
}

/** The picked name with the format's extension added when it has none of that format's. */
export function withExportExtension(path: string, format: 'md' | 'html'): string {
  const known = format === 'html' ? /\.html?$/i : /\.(md|markdown)$/i;
  return known.test(path) ? path : `${path}.${format}`;
}
