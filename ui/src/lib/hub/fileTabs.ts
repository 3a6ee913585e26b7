// The file tabs of each workspace as plain data: which files have a tab, which one is a preview
// (replaced by the next file opened without keeping it), which one is open, and how opening,
// keeping, closing and the workspace's renames and deletions change them. Kept in the window's
// local storage as one object of all workspaces.

/** The local storage key of all workspaces' file tabs. */
export const kFileTabsKey = 'lumo.fileTabs';

export interface FileTab {
  path: string;
  preview: boolean;
}

/** One workspace's tabs and the open one (a path among them, or none). */
export interface WorkspaceTabs {
  tabs: FileTab[];
  on: string | null;
}

export type AllFileTabs = Record<string, WorkspaceTabs>;

export const kNoTabs: WorkspaceTabs = { tabs: [], on: null };

/** The key of a workspace's tabs: its project folder, NUL, its id ("main" for the root). */
export function fileTabsKey(folder: string, workspace: string | null | undefined): string {
  return `${folder}\0${workspace || 'main'}`;
}

/**
 * The stored tabs; what can't be read counts as none. An open tab that is not among the tabs is
 * none, and only the first preview tab stays a preview.
 */
export function readFileTabs(text: string | null): AllFileTabs {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text ?? '{}');
  } catch {
    return {};
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
  const all: AllFileTabs = {};
  for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
    const list = (value as { tabs?: unknown } | null)?.tabs;
    if (!Array.isArray(list)) continue;
    const tabs: FileTab[] = [];
    let preview = false;
    for (const tab of list as { path?: unknown; preview?: unknown }[]) {
      if (typeof tab?.path !== 'string' || !tab.path || tabs.some((t) => t.path === tab.path)) continue;
      const isPreview: boolean = tab.preview === true && !preview;
      preview ||= isPreview;
      tabs.push({ path: tab.path, preview: isPreview });
    }
    if (!tabs.length) continue;
    const on = (value as { on?: unknown }).on;
    all[key] = { tabs, on: typeof on === 'string' && tabs.some((t) => t.path === on) ? on : null };
  }
  return all;
}

/** The text stored: only the workspaces that have tabs. */
export function fileTabsText(all: AllFileTabs): string {
  return JSON.stringify(Object.fromEntries(Object.entries(all).filter(([, ws]) => ws.tabs.length)));
}

/**
 * Opens a file: a file with a tab becomes the open one (kept, when `keep`). Otherwise a file not
 * kept takes the place of the preview tab when there is one; else it gets a new tab at the end, a
 * preview unless kept.
 */
export function openFileTab(ws: WorkspaceTabs, path: string, keep: boolean): WorkspaceTabs {
  if (ws.tabs.some((tab) => tab.path === path)) {
    const tabs = keep ? ws.tabs.map((tab) => (tab.path === path ? { path, preview: false } : tab)) : ws.tabs;
    return { tabs, on: path };
  }
  if (!keep && ws.tabs.some((tab) => tab.preview))
    return { tabs: ws.tabs.map((tab) => (tab.preview ? { path, preview: true } : tab)), on: path };
  return { tabs: [...ws.tabs, { path, preview: !keep }], on: path };
}

/** Keeps a tab open: it is no preview any more. */
export function keepFileTab(ws: WorkspaceTabs, path: string): WorkspaceTabs {
  if (!ws.tabs.some((tab) => tab.path === path && tab.preview)) return ws;
  return { ...ws, tabs: ws.tabs.map((tab) => (tab.path === path ? { path, preview: false } : tab)) };
}

/** Closes a tab; closing the open one opens its left neighbour, else its right one, else none. */
export function closeFileTab(ws: WorkspaceTabs, path: string): WorkspaceTabs {
  const i = ws.tabs.findIndex((tab) => tab.path === path);
  if (i < 0) return ws;
  const tabs = ws.tabs.filter((_, j) => j !== i);
  if (ws.on !== path) return { tabs, on: ws.on };
  return { tabs, on: (tabs[i - 1] ?? tabs[i])?.path ?? null };
}

function under(path: string, folder: string): boolean {
  return path === folder || path.startsWith(`${folder}/`);
}

/** A folder (or file) of the workspace renamed: every tab under it moves along. */
export function renameUnder(ws: WorkspaceTabs, from: string, to: string): WorkspaceTabs {
  const move = (path: string) => (under(path, from) ? to + path.slice(from.length) : path);
  return { tabs: ws.tabs.map((tab) => ({ ...tab, path: move(tab.path) })), on: ws.on === null ? null : move(ws.on) };
}

/** A path of the workspace deleted: its tab and every tab under it close. */
export function removeUnder(ws: WorkspaceTabs, gone: string): WorkspaceTabs {
  let next = ws;
  for (const tab of ws.tabs) if (under(tab.path, gone)) next = closeFileTab(next, tab.path);
  return next;
}

/** The open tab shows another file (the next changed file, say) in its place. */
export function replaceOpenTab(ws: WorkspaceTabs, path: string): WorkspaceTabs {
  if (ws.on === null) return openFileTab(ws, path, false);
  if (ws.on === path) return ws;
  const others = ws.tabs.filter((tab) => tab.path !== path);
  return { tabs: others.map((tab) => (tab.path === ws.on ? { ...tab, path } : tab)), on: path };
}
