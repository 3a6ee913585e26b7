// The hub's projects and their trees: the recent projects, each project's workspaces and chats
// (merged from the core's changes since the list was last read), which chats wait for the user,
// and what each running chat did last. The sidebar's view of a project is worked out from these.

import { invokeCommand } from '../bridge';
import { kFirstPage, kNoChatList, kRestPage, mergeChatList, type ChatList } from './chatList';
import { activityLabel } from './entries';
import type { LiveEvent } from './liveRows';
import type { Loop, Project, Session, Workspace } from './records';
import { projectView, type ProjectView } from './sidebar';

export interface ProjectTree {
  ws: Workspace[];
  sessions: Session[];
}

const kNoTree: ProjectTree = { ws: [], sessions: [] };

export class ProjectTrees {
  projects = $state.raw<Project[]>([]);
  tree = $state.raw<Record<string, ProjectTree>>({});
  /** The chats waiting for the user, by id. */
  needs = $state.raw<Record<string, boolean>>({});
  /** The chats that repeat a prompt, by id. */
  loops = $state.raw<Record<string, Loop>>({});
  /** What each running chat did last, by id. */
  lastActivity = $state.raw<Record<string, string>>({});
  /** Each project's chat list as last fetched, with the version of the core's list it is. */
  #chatLists = new Map<string, ChatList>();
  /** The projects whose lists are taking the rest of their chats, page after page. */
  #takingRest = new Set<string>();
  /** The sidebar's view of each project, made again only when its tree or `needs` changed. */
  #views = new WeakMap<ProjectTree, { needs: Readonly<Record<string, boolean>>; view: ProjectView }>();

  /** The sidebar's view of a project: its workspace rows, states and lists. */
  viewOf(folder: string): ProjectView {
    const tree = this.tree[folder] ?? kNoTree;
    const needs = this.needs;
    const known = this.#views.get(tree);
    if (known && known.needs === needs) return known.view;
    const view = projectView(tree.ws, tree.sessions, needs);
    this.#views.set(tree, { needs, view });
    return view;
  }

  /** A project's name as the sidebar shows it. */
  nameOf(folder: string): string {
    return this.projects.find((p) => p.folder === folder)?.name ?? folder;
  }

  /** Loads the trees of `folders`, or the recent projects and all their trees (`null`). */
  async load(folders: string[] | null): Promise<void> {
    let list = folders;
    if (!list) {
      this.projects = (await invokeCommand('projects_recent')) ?? [];
      list = this.projects.map((p) => p.folder);
      invokeCommand('attention_list', { folders: list }).then(
        (ids) => (this.needs = Object.fromEntries((ids ?? []).map((id) => [id, true]))),
        (e) => console.warn('[hub] attention_list', e),
      );
    }
    const fetched = await Promise.all(
      list.map(async (folder) => {
        let listed = true;
        const [ws, taken] = await Promise.all([
          invokeCommand('workspaces_list', { folder }).catch(() => [] as Workspace[]),
          this.loadChats(folder).catch(() => {
            listed = false;
            return [] as Session[];
          }),
        ]);
        return { folder, ws: [...(ws ?? [])].sort((a, b) => (b.updated ?? 0) - (a.updated ?? 0)), listed, taken };
      }),
    );
    const loaded = fetched.map(({ folder, ws, listed, taken }): [string, ProjectTree] => {
      // Pages of the rest of a list may have come meanwhile: the tree takes the list as now kept.
      const sessions = listed ? (this.#chatLists.get(folder)?.chats ?? taken) : taken;
      // Nothing changed: the project keeps its tree, so its view is not worked out again.
      const known = this.tree[folder];
      if (known && known.sessions === sessions && JSON.stringify(known.ws) === JSON.stringify(ws))
        return [folder, known];
      return [folder, { ws, sessions }];
    });
    this.tree = folders ? { ...this.tree, ...Object.fromEntries(loaded) } : Object.fromEntries(loaded);
  }

  /**
   * A project's chats: what changed since the kept list, merged into it. A new list comes as the
   * chats it shows first; the rest follow, page after page, without holding up the load.
   */
  async loadChats(folder: string): Promise<Session[]> {
    const kept = this.#chatLists.get(folder) ?? kNoChatList;
    const changes = await invokeCommand('sessions_changes', {
      folder,
      gen: kept.gen,
      since: kept.version,
      limit: kFirstPage,
    });
    const merged = mergeChatList(this.#chatLists.get(folder) ?? kNoChatList, changes);
    this.#chatLists.set(folder, merged);
    if (merged.more) void this.#takeRest(folder);
    return merged.chats;
  }

  /** The rest of a project's list, a page at a time, each merged into its tree as it comes. */
  async #takeRest(folder: string): Promise<void> {
    if (this.#takingRest.has(folder)) return;
    this.#takingRest.add(folder);
    try {
      for (let kept = this.#chatLists.get(folder); kept?.more; kept = this.#chatLists.get(folder)) {
        // The frame of what came so far goes first.
        await new Promise((resolve) => setTimeout(resolve, 0));
        const changes = await invokeCommand('sessions_changes', {
          folder,
          gen: kept.gen,
          since: kept.version,
          after: kept.more,
          limit: kRestPage,
        });
        const merged = mergeChatList(this.#chatLists.get(folder) ?? kNoChatList, changes, true);
        this.#chatLists.set(folder, merged);
        const tree = this.tree[folder];
        if (tree && tree.sessions !== merged.chats)
          this.tree = { ...this.tree, [folder]: { ...tree, sessions: merged.chats } };
      }
    } catch (e) {
      // The next load of the project goes on from where its list ends.
      console.warn('[hub] sessions_changes', e);
    } finally {
      this.#takingRest.delete(folder);
    }
  }

  /** Reads the loops again; a failed read keeps the ones known. */
  async loadLoops(): Promise<void> {
    try {
      const list = (await invokeCommand('loop_list')) ?? [];
      this.loops = Object.fromEntries(list.map((loop) => [loop.sid, loop]));
    } catch (error) {
      console.warn('[hub] loop_list', error);
    }
  }

  /** A chat's live event: a tool call is its last activity until its turn is done. */
  noteActivity(sid: string, event: LiveEvent): void {
    if (event.kind === 'tool') {
      const text = `${activityLabel(event.tool_kind)} ${String(event.text ?? event.title ?? '')}`.trim();
      this.lastActivity = { ...this.lastActivity, [sid]: text };
    } else if (event.kind === 'turn_done') {
      const { [sid]: _, ...rest } = this.lastActivity;
      this.lastActivity = rest;
    }
  }

  /** `lumo://attention`: `need` true when the chat starts waiting for the user. */
  onAttention(payload: { sid?: string; need?: boolean } | null): void {
    if (!payload?.sid) return;
    const { [payload.sid]: _, ...rest } = this.needs;
    this.needs = payload.need ? { ...rest, [payload.sid]: true } : rest;
  }
}
