// What the new-chat sheet asks the core: whether the chosen project is a git repository and which
// GitHub repository it is, the GitHub client's state, cloning a repository, the GitHub items to
// start from and the first request one gives, and creating the chat itself.

import { invokeCommand } from '../bridge';
import { isGithubLink, type GhItem, type GhKind, type GhStatus } from './githubStart';
import type { Session } from './records';

/** What a new chat starts with. */
export interface NewChat {
  folder: string;
  harness: string;
  workspace: string;
  start: unknown;
  title: string | null;
  prompt: string;
}

export class NewChatSheet {
  /** Whether the project is a git repository; none while it is being read. */
  isGit = $state<boolean | null>(null);
  /** The project's GitHub repository (`owner/name`), if it has one. */
  slug = $state<string | null>(null);
  gh = $state.raw<GhStatus | null>(null);
  #folder = '';

  /** Reads what the sheet shows of project `folder`; answers for a project left meanwhile drop. */
  readFolder(folder: string): void {
    this.#folder = folder;
    this.slug = null;
    if (!folder) return;
    this.isGit = null;
    invokeCommand('project_vcs', { folder }).then(
      (vcs) => this.#folder === folder && (this.isGit = !!vcs?.git),
      () => this.#folder === folder && (this.isGit = false),
    );
    invokeCommand('github_repo_slug', { folder }).then(
      (slug) => this.#folder === folder && (this.slug = slug || null),
      () => {},
    );
  }

  /** Reads the GitHub client's state once. */
  loadGh(): void {
    if (this.gh) return;
    invokeCommand('github_status').then(
      (gh) => (this.gh = gh),
      () => {},
    );
  }

  /** Clones `repo` into folder `parent`; answers the clone's folder, or throws the core's text. */
  clone(repo: string, parent: string): Promise<string> {
    return invokeCommand('github_clone', { repo, parent });
  }

  /** The first request a GitHub item gives. */
  promptFor(item: GhItem): Promise<string> {
    return invokeCommand('github_prompt_for', { item });
  }

  /** Creates the chat; a refusal is thrown with the core's text. */
  create(chat: NewChat): Promise<Session | null> {
    return invokeCommand('session_create', { ...chat, model: null, effort: null, paths: [] });
  }
}

/**
 * The GitHub items to start from: the item a pasted GitHub link names, else the project's items of
 * `kind` matching `query` (none when the project has no GitHub repository: `linked` false).
 */
export async function findGithubItems(folder: string, kind: GhKind, query: string, linked: boolean): Promise<GhItem[]> {
  if (isGithubLink(query)) return [await invokeCommand('github_resolve_url', { url: query })];
  if (!linked) return [];
  const found = await invokeCommand('github_items', { folder, kind, query });
  return Array.isArray(found) ? found : [];
}
