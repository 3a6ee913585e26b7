// The chat header's words and rules as plain data: the workspace's name and its rename, the branch
// chip and the part of the branch a rename edits, the cost, the pull request button, the
// permission mode menu, the running sub-agents and the status.

import { shortcutLabel } from '../input/shortcuts';
import type { PrStatus } from './checks';
import { permissionModes } from './composerMenus';
import { kRootWorkspace, type Workspace } from './records';
import { costText as dollars } from './replyCost';
import { subAgents, type SubAgent } from './subAgents';
import type { Entry } from './transcript';

/** The branch prefix of a workspace whose record names none. */
export const kDefaultBranchPrefix = 'lumo/';

export const kCostTitle =
  "What this chat's turns cost on API connections, as the agent reported it. Subscription turns aren't counted.";
export const kRootBranchTitle = "The root folder's branch";
export const kModeTitle = 'Permission mode — what this agent may do without asking';
export const kSubAgentsTitle = 'The subagents in this chat';
export const kArchiveTitle = 'Archive this workspace';

/** What the header shows of the workspace: none, the root, or a workspace that can be renamed. */
export type WorkspaceName =
  | { kind: 'none'; text: '—' }
  | { kind: 'root'; text: 'root' }
  | { kind: 'named'; text: string; title: string; stored: string };

export function workspaceName(ws: Workspace | undefined): WorkspaceName {
  if (!ws) return { kind: 'none', text: '—' };
  if (ws.id === kRootWorkspace) return { kind: 'root', text: 'root' };
  const text = ws.naming ? 'new chat' : ws.name;
  return { kind: 'named', text, title: `Rename workspace — ${text}`, stored: ws.name };
}

/** The name a workspace rename sends: the trimmed text, or none when it is empty or the stored name. */
export function workspaceRename(typed: string, stored: string): string | null {
  const name = typed.trim();
  return name && name !== stored ? name : null;
}

/** The branch chip: its text and title, and whether it can be renamed; none without a branch. */
export function branchChip(ws: Workspace | undefined): { text: string; title: string; editable: boolean } | null {
  if (!ws) return null;
  if (ws.id === kRootWorkspace) {
    // The root's branch is whatever the folder has checked out now.
    const status = (ws.git_status ?? {}) as { branch?: string | null };
    const branch = status.branch || ws.branch;
    return branch ? { text: branch, title: kRootBranchTitle, editable: false } : null;
  }
  return ws.branch ? { text: ws.branch, title: `Rename branch — ${ws.branch}`, editable: true } : null;
}

/**
 * What the branch rename edits: the workspace's prefix as fixed text and the rest in the field when
 * the branch starts with it, else the whole branch in the field and no prefix.
 */
export function branchEdit(branch: string, prefix: string | null | undefined): { prefix: string | null; rest: string } {
  const fixed = prefix || kDefaultBranchPrefix;
  return branch.startsWith(fixed)
    ? { prefix: fixed, rest: branch.slice(fixed.length) }
    : { prefix: null, rest: branch };
}

/**
 * The rest a branch rename sends: the trimmed text, or none when it is empty or what the field held.
 * An unchanged field sends nothing: the core puts the prefix before a name without a "/", so
 * sending back a whole branch name that lacks the prefix would rename the branch.
 */
export function branchRename(typed: string, held: string): string | null {
  const rest = typed.trim();
  return rest && rest !== held ? rest : null;
}

/** The cost chip's text: none without a cost, else as a reply's cost reads. */
export function costText(cost: number | null | undefined): string | null {
  if (typeof cost !== 'number' || !Number.isFinite(cost) || cost <= 0) return null;
  return dollars(cost);
}

/** The Spotlight chip's title; `previous`: what the root had checked out before. */
export function spotlightTitle(previous: string | null | undefined): string {
  const title = "The repo root is checked out on this workspace's snapshot";
  return previous ? `${title} (was on ${previous})` : title;
}

/**
 * The pull request button: an existing pull request (one that is not only the branch's last merged
 * one) with its number, draft and state, which opens it; else "Create PR".
 */
export type PrButton =
  { kind: 'open'; text: string; title: string; url: string } | { kind: 'create'; text: 'Create PR'; title: string };

export function prButton(pr: PrStatus | null): PrButton {
  if (!pr || pr.history || !pr.number) {
    return { kind: 'create', text: 'Create PR', title: shortcutLabel('Commit, push and open a pull request (⌘⇧P)') };
  }
  const state = String(pr.state ?? '').toLowerCase();
  const parts = [` #${pr.number}`];
  if (pr.is_draft) parts.push('· draft');
  if (state && state !== 'open') parts.push(`· ${state}`);
  return {
    kind: 'open',
    text: parts.join(' '),
    // Only the shortcut is worded for the platform, not what the pull request's title holds.
    title: `${pr.title}${shortcutLabel(' — open on GitHub (⌘⇧P)')}`,
    url: pr.url,
  };
}

/** How many entries of the window tell of the branch or of a merge: a new one reloads the pull request. */
export function prEntryCount(rows: readonly Entry[]): number {
  return rows.reduce((n, row) => n + (row.kind === 'branch' || row.kind === 'merged' ? 1 : 0), 0);
}

/**
 * What the header does as the open workspace (`folder|id`, or none) and its transcript's count of
 * branch and merge entries change: another workspace is taken afresh; in the same one, a count past
 * the most seen reads the pull request again (a window paged back and forth brings nothing new).
 */
export class WorkspaceWatch {
  #key: string | null | undefined = undefined;
  #most = 0;

  next(key: string | null, count: number): 'workspace' | 'reload' | null {
    if (key !== this.#key) {
      this.#key = key;
      this.#most = count;
      return 'workspace';
    }
    if (count <= this.#most) return null;
    this.#most = count;
    return key !== null ? 'reload' : null;
  }
}

/** The permission mode menu's rows: "<label> · <description>", the current one checked. */
export function modeItems(
  harness: string,
  mode: string,
  onWindows: boolean,
): { value: string; label: string; checked: boolean }[] {
  return permissionModes(harness, onWindows).map((m) => ({
    value: m.value,
    label: `${m.label} · ${m.desc}`,
    checked: m.value === mode,
  }));
}

/**
 * The running top-level sub-agents of the entries, in the order they came: a sub-agent whose
 * parent is another of them is not top-level. None run once the chat's turn is over (`running`
 * false), whatever an entry written before its end says.
 */
export function runningTopSubAgents(rows: readonly Entry[], running: boolean): SubAgent[] {
  if (!running) return [];
  const subs = subAgents(rows);
  return [...subs.values()].filter((sub) => {
    const parent = sub.first.parent;
    return sub.running && !(typeof parent === 'string' && subs.has(parent));
  });
}

/** The sub-agents chip's text. */
export function subAgentsText(n: number): string {
  return `${n} ${n === 1 ? 'agent' : 'agents'}`;
}

/** The chat's status with its first letter capitalised. */
export function statusText(status: string | null | undefined): string {
  const text = status || 'idle';
  return text.charAt(0).toUpperCase() + text.slice(1);
}
