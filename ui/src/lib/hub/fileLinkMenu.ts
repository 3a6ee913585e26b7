// The menu a right-click on a file named in a reply opens: where it opens (at the pointer, kept
// 210 px from the window's right edge and 120 px from its bottom) and the paths it copies.

export const kFileMenuRight = 210;
export const kFileMenuBottom = 120;

/** The menu's top-left corner for a press at (x, y) in a window of the given size. */
export function fileMenuPlace(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return {
    x: Math.max(0, Math.min(x, width - kFileMenuRight)),
    y: Math.max(0, Math.min(y, height - kFileMenuBottom)),
  };
}

/** The file's absolute path: `relative` (with "/") under the workspace's root, in the root's own separators. */
export function absolutePath(root: string, relative: string): string {
  const windows = /^[A-Za-z]:[\\/]|^\\\\/.test(root) || (root.includes('\\') && !root.includes('/'));
  const sep = windows ? '\\' : '/';
  const base = root.replace(/[\\/]+$/, '');
  const rest = relative.replace(/^[\\/]+/, '').replace(/[\\/]/g, sep);
  return base ? `${base}${sep}${rest}` : `${sep}${rest}`;
}
