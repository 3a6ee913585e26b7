// What "Import chats from agents" holds: the sessions the coding agents keep for one project, the
// ones the user chose, and the import of those into Lumo. A failure shows in the dialog.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import { sortedByUpdated, type AgentChat } from './importChats';

export class ImportChatsState {
  /** Null until the list is read; a failed read gives none. */
  rows = $state.raw<AgentChat[] | null>(null);
  chosen = $state.raw<ReadonlySet<string>>(new Set());
  busy = $state(false);
  error = $state('');
  readonly #folder: string;
  #reads = 0;

  constructor(folder: string) {
    this.#folder = folder;
  }

  /** Reads the list (again): the last read asked for wins, and a chosen session no longer listed is no longer chosen. */
  async load(): Promise<void> {
    const read = ++this.#reads;
    try {
      const rows = sortedByUpdated(await invokeCommand('agent_chats_list', { folder: this.#folder }));
      if (read !== this.#reads) return;
      this.rows = rows;
      const listed = new Set(rows.map((row) => row.id));
      if ([...this.chosen].some((id) => !listed.has(id)))
        this.chosen = new Set([...this.chosen].filter((id) => listed.has(id)));
    } catch (e) {
      if (read !== this.#reads) return;
      this.error = errorText(e);
      this.rows = [];
    }
  }

  toggle(id: string): void {
    const next = new Set(this.chosen);
    if (!next.delete(id)) next.add(id);
    this.chosen = next;
  }

  /** Imports the chosen sessions, one import at a time: the core's answer, or null when none ran or it failed. */
  async importChosen(): Promise<string[] | null> {
    if (!this.chosen.size || this.busy) return null;
    this.busy = true;
    this.error = '';
    try {
      return await invokeCommand('agent_chats_import', { folder: this.#folder, ids: [...this.chosen] });
    } catch (e) {
      this.error = errorText(e);
      return null;
    } finally {
      this.busy = false;
    }
  }
}
