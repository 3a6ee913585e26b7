// Which changes the right pane's Changes tab shows: all of the workspace's, or one turn's, whose
// files the core works out from the turn's snapshots. The choice belongs to the chat it was made
// in; an answer for a chat or turn the user has left meanwhile is dropped.

import { invokeCommand, type ChangedFile, type TurnDiff } from '../bridge';
import type { Checkpoint } from './ChatSideLists.svelte';
import { pickerLabel } from './changesTab';

/** What the choice needs of the hub. */
export interface ChangesHost {
  /** The open chat, its project and its workspace `id`. */
  chat(): { folder: string | null; sid: string | null; id: string };
  /** The workspace's changed files. */
  workspaceChanges(): readonly ChangedFile[];
  /** The open chat's turns. */
  checkpoints(): readonly Checkpoint[];
  note(error: unknown): void;
  /** Shows the Changes tab. */
  showTab(): void;
  /** Opens a file of the workspace, over a turn's range when given. */
  showFile(file: { path: string; since?: string; until?: string | null }): void;
}

export class ChangesTabState {
  #choice = $state.raw<{ sid: string; n: number } | null>(null);
  #diff = $state.raw<{ sid: string; n: number; diff: TurnDiff } | null>(null);
  readonly #host: ChangesHost;

  constructor(host: ChangesHost) {
    this.#host = host;
  }

  /** The chosen turn of the open chat, or none for all of the workspace's changes. */
  get turn(): number | null {
    const choice = this.#choice;
    return choice && choice.sid === this.#host.chat().sid ? choice.n : null;
  }

  /** The chosen turn's changes, once the core has answered. */
  get diff(): TurnDiff | null {
    const shown = this.#diff;
    const turn = this.turn;
    return shown && turn !== null && shown.sid === this.#host.chat().sid && shown.n === turn ? shown.diff : null;
  }

  /** A turn is chosen and its changes are still on their way. */
  get loading(): boolean {
    return this.turn !== null && this.diff === null;
  }

  /** The files the tab lists: the chosen turn's, else the workspace's. */
  get files(): readonly ChangedFile[] {
    return this.turn === null ? this.#host.workspaceChanges() : (this.diff?.files ?? []);
  }

  /**
   * Chooses turn `n` of the open chat (none: all changes) and reads its changes. A failure says
   * why and goes back to all changes.
   */
  async pick(n: number | null): Promise<void> {
    const { folder, sid, id } = this.#host.chat();
    if (n === null || !folder || !sid) {
      this.#choice = null;
      return;
    }
    const choice = { sid, n };
    this.#choice = choice;
    try {
      const diff = await invokeCommand('turn_diff', { folder, id, sid, n });
      if (this.#choice === choice) this.#diff = { sid, n, diff };
    } catch (error) {
      if (this.#choice !== choice) return;
      this.#choice = null;
      this.#host.note(error);
    }
  }

  /**
   * Reads the chosen turn's changes again when they run up to the work tree (the chat's latest
   * turn, whose files may still change); a failed read keeps the list shown.
   */
  async refresh(): Promise<void> {
    const { folder, sid, id } = this.#host.chat();
    const shown = this.#diff;
    const choice = this.#choice;
    if (!folder || !choice || choice.sid !== sid || shown?.n !== choice.n || shown.diff.until !== null) return;
    try {
      const diff = await invokeCommand('turn_diff', { folder, id, sid: choice.sid, n: choice.n });
      if (this.#choice === choice) this.#diff = { sid: choice.sid, n: choice.n, diff };
    } catch (error) {
      console.warn('[hub] turn_diff', error);
    }
  }

  /**
   * A file a turn changed, opened from that turn's entry in the transcript: the turn is chosen and
   * the tab shows first, then the file opens over the turn's range (over the work tree when the
   * turn's changes could not be read).
   */
  async openTurnFile(path: string, n: number): Promise<void> {
    this.#host.showTab();
    await this.pick(n);
    this.#host.showFile({ path, ...(this.rangeOf() ?? {}) });
  }

  /** The range a file opened from the list is shown over: the chosen turn's, else none. */
  rangeOf(): { since: string; until: string | null } | null {
    const diff = this.diff;
    return diff ? { since: diff.since, until: diff.until } : null;
  }

  /**
   * The change list an open file counts and steps in: the chosen turn's files, with that turn's
   * range and label, while the file shows over that range; else the workspace's.
   */
  listOf(file: { since?: string | null; until?: string | null }): {
    files: readonly ChangedFile[];
    range: { since: string; until: string | null } | null;
    label: string | null;
  } {
    const range = this.rangeOf();
    if (!range || file.since !== range.since || (file.until ?? null) !== range.until)
      return { files: this.#host.workspaceChanges(), range: null, label: null };
    return { files: this.files, range, label: pickerLabel(this.turn, this.#host.checkpoints()) };
  }
}
