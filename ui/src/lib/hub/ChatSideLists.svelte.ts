// The open chat's lists beside its transcript: its tasks, its checkpoints (newest first), its
// workspace's changed files and all its workspace's files, and one of those files read. A list
// read for a chat the user has left meanwhile is dropped.

import { invokeCommand, type ChangedFile, type ReplyOf } from '../bridge';

export type WorkspaceFile = ReplyOf<'workspace_file'>;

export interface TaskItem {
  id: string;
  title: string;
  status: 'done' | 'ongoing' | 'pending';
  note?: string;
  done_at?: number;
}

export interface Checkpoint {
  n: number;
  prompt?: string;
  ts: number;
}

/**
 * The chat's task list from `tasks_read`'s JSON text; unreadable text gives none. Each item's id is
 * its own: the list shows items by id, and an agent's plan may repeat a step (two items named alike
 * get one id from their name), so a later item with an id taken gets "#2", "#3" and so on.
 */
export function parseTasks(text: string | null): TaskItem[] {
  let data: unknown;
  try {
    data = JSON.parse(text ?? '');
  } catch {
    return [];
  }
  const list = Array.isArray(data)
    ? data
    : Array.isArray((data as { tasks?: unknown })?.tasks)
      ? (data as { tasks: unknown[] }).tasks
      : [];
  const taken = new Set<string>();
  return list
    .filter((t): t is Record<string, unknown> => !!t && typeof t === 'object')
    .map((t) => {
      const raw = String(t.status ?? '');
      const status =
        raw === 'done' || raw === 'completed'
          ? 'done'
          : raw === 'ongoing' || raw === 'in_progress'
            ? 'ongoing'
            : 'pending';
      const given = String(t.id ?? t.title ?? Math.random().toString(36).slice(2));
      let id = given;
      for (let n = 2; taken.has(id); n++) id = `${given}#${n}`;
      taken.add(id);
      const item: TaskItem = {
        id,
        title: String(t.title ?? ''),
        status,
      };
      if (typeof t.note === 'string') item.note = t.note;
      if (typeof t.done_at === 'number') item.done_at = t.done_at;
      return item;
    });
}

export class ChatSideLists {
  tasks = $state.raw<TaskItem[]>([]);
  checkpoints = $state.raw<Checkpoint[]>([]);
  changes = $state.raw<ChangedFile[]>([]);
  /** How many changes the workspace has: more than `changes` holds when the core cut the list. */
  changesTotal = $state(0);
  files = $state.raw<string[]>([]);
  readonly #currentSid: () => string | null;

  /** `currentSid`: the chat open now, whose lists the answers must be of. */
  constructor(currentSid: () => string | null) {
    this.#currentSid = currentSid;
  }

  /** No chat is open. */
  clear(): void {
    this.tasks = [];
    this.changes = [];
    this.changesTotal = 0;
    this.checkpoints = [];
  }

  async loadTasks(folder: string, sid: string): Promise<void> {
    try {
      const text = await invokeCommand('tasks_read', { folder, sessionId: sid });
      if (this.#currentSid() === sid) this.tasks = parseTasks(text);
    } catch (error) {
      console.warn('[hub] tasks_read', error);
    }
  }

  async loadCheckpoints(folder: string, sid: string): Promise<void> {
    try {
      const list = await invokeCommand('checkpoints_list', { folder, sid });
      if (this.#currentSid() === sid) this.checkpoints = [...list].sort((a, b) => b.n - a.n);
    } catch (error) {
      console.warn('[hub] checkpoints_list', error);
    }
  }

  /** `id`: the chat's workspace. */
  async loadChanges(folder: string, sid: string, id: string): Promise<void> {
    try {
      const reply = await invokeCommand('workspace_changes', { folder, id });
      if (this.#currentSid() !== sid) return;
      this.changes = Array.isArray(reply) ? reply : (reply?.files ?? []);
      const total = Array.isArray(reply) ? undefined : reply?.total;
      this.changesTotal = typeof total === 'number' && total > this.changes.length ? total : this.changes.length;
    } catch (error) {
      console.warn('[hub] workspace_changes', error);
    }
  }

  /** `id`: the chat's workspace. */
  async loadFiles(folder: string, sid: string, id: string): Promise<void> {
    try {
      const reply = await invokeCommand('workspace_files', { folder, id });
      if (this.#currentSid() === sid) this.files = Array.isArray(reply) ? reply : (reply?.files ?? []);
    } catch (error) {
      console.warn('[hub] workspace_files', error);
    }
  }
}
