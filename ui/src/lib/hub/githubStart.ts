// Starting a chat from a GitHub pull request, branch or issue: when a typed text is a link to
// resolve rather than a search, whether an item belongs to the project's repository, and what it
// makes of the new chat's start point and title.

/** A pull request, branch or issue as `github_items` and `github_resolve_url` give it. */
export interface GhItem {
  kind: string;
  number?: number | null;
  title: string;
  body?: string | null;
  url?: string | null;
  branch?: string | null;
  repo?: string | null;
}

export type GhKind = 'prs' | 'branches' | 'issues';

/** GitHub's state as `github_status` gives it. */
export interface GhStatus {
  installed: boolean;
  authed: boolean;
}

/** A text to resolve as one item: it names GitHub's site or is "owner/repo", with no space. */
export function isGithubLink(text: string): boolean {
  const t = text.trim();
  if (!t || /\s/.test(t)) return false;
  return t.toLowerCase().includes('github.com') || /^[\w.-]+\/[\w.-]+$/.test(t);
}

/** Whether the item is of the project's repository (an item naming none is). */
export function sameRepo(item: GhItem, slug: string | null): boolean {
  return !item.repo || (!!slug && item.repo.toLowerCase() === slug.toLowerCase());
}

/** The start point `session_create` gets: the pull request or branch, only for a new workspace. */
export function startPoint(item: GhItem | null, workspace: string, slug: string | null): string | null {
  if (!item || workspace !== 'new' || !sameRepo(item, slug)) return null;
  if (item.kind === 'pr' && item.number) return `pr:${item.number}`;
  return item.branch || null;
}

/** The new chat's title from the item: "#<number> <title>", or its title. */
export function itemTitle(item: GhItem | null): string | null {
  if (!item) return null;
  return item.number ? `#${item.number} ${item.title}` : item.title || null;
}

/** The first request with the item's text in front of what was typed. */
export function promptWithItem(itemText: string, prompt: string): string {
  return prompt.trim() ? `${itemText}\n\n${prompt}` : itemText;
}
