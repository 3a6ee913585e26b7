// What the new-chat sheet asks the core: whether the chosen project is a git repository (and on
// which branch) and which GitHub repository it is, the GitHub client's state, the agents' defaults,
// the agent suggested for the project and its models, cloning a repository, the GitHub items to
// start from and the first request one gives, and creating the chat itself.

import { invokeCommand } from '../bridge';
import type { ModelCatalog } from './composerMenus';
import { isGithubLink, type GhItem, type GhKind, type GhStatus } from './githubStart';
import type { Session } from './records';

/** What a new chat starts with (`model` and `effort` none for the agent's defaults). */
export interface NewChat {
  folder: string;
  harness: string;
  workspace: string;
  start: unknown;
  model: string | null;
  effort: string | null;
  title: string | null;
  prompt: string;
  paths: string[];
}

/** An agent's default model and effort for new chats. */
export interface AgentDefault {
  model: string;
  effort: string;
}

export class NewChatSheet {
  /** Whether the project is a git repository; none while it is being read. */
  isGit = $state<boolean | null>(null);
  /** The project's current branch, when it is a repository on one. */
  branch = $state<string | null>(null);
  /** The project's GitHub repository (`owner/name`), if it has one. */
  slug = $state<string | null>(null);
  gh = $state.raw<GhStatus | null>(null);
  #folder = '';

  /** The agents' defaults for new chats, once read. */
  defaults = $state.raw<Record<string, AgentDefault>>({});
  /** The models of each agent asked so far, by agent; `catalogBusy` names the agents being asked. */
  catalogs = $state.raw<Record<string, ModelCatalog>>({});
  catalogBusy = $state.raw<ReadonlySet<string>>(new Set());

  /**
   * Reads what the sheet shows of project `folder`; answers for a project left meanwhile drop.
   * Resolves to whether it is a repository.
   */
  readFolder(folder: string): Promise<boolean> {
    this.#folder = folder;
    this.slug = null;
    if (!folder) return Promise.resolve(false);
    this.isGit = null;
    this.branch = null;
    this.readSlug(folder);
    return this.checkFolder(folder);
  }

  /** Checks whether `folder` is a repository (a failure counts as not); true when it is. */
  async checkFolder(folder: string): Promise<boolean> {
    let git = false;
    let branch: string | null = null;
    try {
      const vcs = await invokeCommand('project_vcs', { folder });
      git = !!vcs?.git;
      branch = vcs?.branch ?? null;
    } catch {
      // Not a repository as far as the dialog can tell: it offers the folder itself.
    }
    if (this.#folder === folder) [this.isGit, this.branch] = [git, branch];
    return git;
  }

  /** Reads the project's GitHub repository again (after its history was turned on, say). */
  readSlug(folder: string): void {
    invokeCommand('github_repo_slug', { folder }).then(
      (slug) => this.#folder === folder && (this.slug = slug || null),
      () => {},
    );
  }

  /** Reads the agents' defaults; a failure leaves the agents' own. */
  async readDefaults(): Promise<Record<string, AgentDefault>> {
    try {
      const found = await invokeCommand('agent_defaults');
      this.defaults = found?.agents ?? {};
    } catch {
      // Without the settings' defaults each agent starts on its own.
    }
    return this.defaults;
  }

  /** The agent the core suggests for a new chat in `folder` and its note; none on failure. */
  async suggest(folder: string): Promise<{ agent: string | null; note: string }> {
    try {
      const found = await invokeCommand('agent_suggest', { folder });
      return { agent: found?.agent ?? null, note: found?.note ?? '' };
    } catch {
      return { agent: null, note: '' };
    }
  }

  /** Asks an agent for its models once; the menus show them as they arrive. */
  async loadCatalog(harness: string): Promise<void> {
    if (this.catalogs[harness] || this.catalogBusy.has(harness)) return;
    this.catalogBusy = new Set([...this.catalogBusy, harness]);
    try {
      const catalog = await invokeCommand('models_catalog', { harness, account: null, refresh: false });
      if (catalog) this.catalogs = { ...this.catalogs, [harness]: catalog };
    } catch (error) {
      console.warn('[hub] models_catalog', error);
    } finally {
      this.catalogBusy = new Set([...this.catalogBusy].filter((h) => h !== harness));
    }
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

  /**
   * Creates the chat and sets its permission mode when it isn't the default (best effort: the chat
   * is there either way); a refusal is thrown with the core's text.
   */
  async create(chat: NewChat, mode: string): Promise<Session | null> {
    const session = await invokeCommand('session_create', chat);
    if (session?.id && mode !== 'auto')
      await invokeCommand('session_set_permission', { folder: chat.folder, sid: session.id, mode, prev: null }).catch(
        (error) => console.warn('[hub] session_set_permission', error),
      );
    return session;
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
