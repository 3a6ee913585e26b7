// The menu a right-click on a file named in a reply opens: where it opens (at the pointer, kept
// 210 px from the window's right edge and 120 px from its bottom).

export const kFileMenuRight = 210;
export const kFileMenuBottom = 120;

/** The menu's top-left corner for a press at (x, y) in a window of the given size. */
export function fileMenuPlace(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return {
    x: Math.max(0, Math.min(x, width - kFileMenuRight)),
    y: Math.max(0, Math.min(y, height - kFileMenuBottom)),
  };
}
