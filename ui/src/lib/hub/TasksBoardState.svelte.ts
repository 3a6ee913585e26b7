// The Tasks tab's scope (the open chat's tasks, or every chat's progress across projects) and the
// board it shows for all projects: the groups as `tasks_board` gives them, the groups the user
// folded (remembered across restarts) and the rows whose steps are shown.

import { invokeCommand } from '../bridge';
import { readLocal, writeLocal } from '../foundation/localStore';
import type { BoardGroup } from '../board/boardRows';
import { kFoldedKey, readFolded, toggleFolded, type TasksScope } from './tasksTab';

export class TasksBoardState {
  scope = $state<TasksScope>('session');
  groups = $state.raw<BoardGroup[]>([]);
  /** The board has been read once. */
  loaded = $state(false);
  folded = $state.raw<Record<string, true>>(readFolded(readLocal(kFoldedKey)));
  expanded = $state.raw<ReadonlySet<string>>(new Set());

  /** Shows `scope`; all projects reads the board again. */
  setScope(scope: TasksScope): void {
    this.scope = scope;
    if (scope === 'all') void this.load();
  }

  /** Reads the board; a failed read keeps the rows shown. */
  async load(): Promise<void> {
    try {
      const groups = await invokeCommand('tasks_board');
      this.groups = Array.isArray(groups) ? groups : [];
      this.loaded = true;
    } catch (error) {
      console.warn('[hub] tasks_board', error);
    }
  }

  toggleGroup(folder: string): void {
    this.folded = toggleFolded(this.folded, folder);
    writeLocal(kFoldedKey, JSON.stringify(this.folded));
  }

  toggleSteps(sid: string): void {
    const next = new Set(this.expanded);
    if (!next.delete(sid)) next.add(sid);
    this.expanded = next;
  }
}
