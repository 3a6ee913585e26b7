// The Create dialog's rules: which projects its filter keeps and in what order, where a new chat
// runs by default and what each place reads, why an agent can't be picked, and the effort icon.

import type { HarnessStatus } from '../bridge/commands';
import type { CatalogModel } from './composerMenus';
import { scorePath } from './fuzzy';

/** A project the dialog lists; `fresh` for one that isn't among the recent projects. */
export interface CreateProject {
  folder: string;
  name: string;
  fresh?: boolean;
}

/** A project's score for a lowered, trimmed filter: its name (contained: a head start), or its folder. */
export function projectScore(project: CreateProject, query: string): number {
  const name = project.name.toLowerCase();
  const byName = scorePath(project.name, query) + (name.includes(query) ? 500 : 0);
  return Math.max(byName, scorePath(project.folder, query));
}

/** The projects a filter keeps, best first (ties in list order); all of them for an empty one. */
export function filterProjects(projects: readonly CreateProject[], filter: string): CreateProject[] {
  const query = filter.trim().toLowerCase();
  if (!query) return [...projects];
  return projects
    .map((project, at) => ({ project, at, score: projectScore(project, query) }))
    .filter((m) => m.score > 0)
    .sort((a, b) => b.score - a.score || a.at - b.at)
    .map((m) => m.project);
}

/** The highlight after an arrow key in a list of `count` rows, wrapping at both ends. */
export function moveHighlight(at: number, count: number, step: 1 | -1): number {
  if (count <= 0) return 0;
  return (((at + step) % count) + count) % count;
}

/** Where a chat runs unless the user chose: a new worktree in a repository, else the folder itself. */
export function defaultWorkspace(repository: boolean): 'new' | 'main' {
  return repository ? 'new' : 'main';
}

/** The project's folder as a place: its line under "Root folder". */
export function rootFolderNote(repository: boolean, branch: string | null | undefined): string {
  return repository && branch ? `· edits ${branch} directly` : '· work directly in the project';
}

/** What the workspace button reads for a choice (`branch` is the chosen existing workspace's). */
export function workspaceButtonText(choice: string, branch: string | null | undefined): string {
  if (choice === 'new') return 'New workspace';
  if (choice === 'main') return 'Root folder';
  return branch || 'Workspace';
}

/** Why an agent can't start a chat (its title in the menu); none when it can. */
export function agentUnavailable(status: HarnessStatus | undefined, needsGitText: string): string | undefined {
  if (!status) return 'Not installed';
  if (status.installed && !status.broken) return undefined;
  if (status.broken_needs === 'git') return needsGitText;
  if (status.needs_node || status.broken_needs === 'node') return 'Needs Node.js — install it in Settings → Agents';
  if (status.installed) return `Doesn't run: ${status.broken}`;
  return 'Not installed';
}

/** A heading of the model menu and its models; the heading is empty when the menu has one group. */
export interface ModelGroup {
  heading: string;
  models: CatalogModel[];
}

/** More models than this get a search field in the model menu. */
export const kModelSearchFrom = 9;

/**
 * The model menu's groups for a search (by label or id, any case), in the catalogue's order of
 * first appearance; headings only when there is more than one group.
 */
export function modelGroups(models: readonly CatalogModel[], search: string): ModelGroup[] {
  const wanted = search.trim().toLowerCase();
  const shown = wanted
    ? models.filter((m) => m.label.toLowerCase().includes(wanted) || m.id.toLowerCase().includes(wanted))
    : models;
  const groups = new Map<string, CatalogModel[]>();
  for (const m of shown) {
    const key = m.group ?? '';
    groups.set(key, [...(groups.get(key) ?? []), m]);
  }
  const several = groups.size > 1;
  return [...groups].map(([heading, list]) => ({ heading: several ? heading || 'Other' : '', models: list }));
}
