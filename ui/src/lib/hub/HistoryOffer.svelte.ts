// When the hub offers to turn on history: once per folder while the hub runs, and only for a
// folder that isn't a repository, isn't refused and wasn't declined for good.
import { invokeCommand } from '../bridge';
import { worthOffering, type HistoryStatus } from './historyPrompt';

export interface HistoryPromptRequest {
  folder: string;
  project: string;
}

export class HistoryOffer {
  /** The prompt on screen, if any. */
  shown = $state.raw<HistoryPromptRequest | null>(null);
  /** What the core said of each folder without git that the hub looked at. */
  status = $state.raw<Record<string, HistoryStatus>>({});
  #asked = new Set<string>();
  #answer: ((turnedOn: boolean) => void) | null = null;

  /** Looks at the folder and shows the prompt when history is worth offering there. */
  async offer(folder: string, project: string): Promise<void> {
    if (this.#asked.has(folder)) return;
    this.#asked.add(folder);
    const status = await this.#read(folder);
    if (status && worthOffering(status) && !this.shown) this.shown = { folder, project };
  }

  /** Shows the prompt for `folder` even when it was shown before (the chat view's history card). */
  open(folder: string, project: string): void {
    this.shown = { folder, project };
  }

  /**
   * Offers history for a folder picked for a new chat, as `offer` does; answers true when the user
   * turned it on, false when it wasn't offered or was declined. `wanted` is asked again once the
   * folder has been looked at: a user who moved on meanwhile is not asked (and may be later).
   */
  async ask(folder: string, project: string, wanted: () => boolean): Promise<boolean> {
    if (this.#asked.has(folder) || this.shown) return false;
    const status = await this.#read(folder);
    if (!status || !wanted() || this.#asked.has(folder) || this.shown) return false;
    this.#asked.add(folder);
    if (!worthOffering(status)) return false;
    this.shown = { folder, project };
    return new Promise((resolve) => (this.#answer = resolve));
  }

  /**
   * The prompt closed: after history was turned on the folder's status is forgotten (its git
   * state is read again); after a no it is read again, so a "don't ask again" takes effect.
   */
  close(on = false): void {
    const folder = this.shown?.folder;
    this.shown = null;
    this.#answer?.(on);
    this.#answer = null;
    if (!folder) return;
    if (on) {
      const { [folder]: _, ...rest } = this.status;
      this.status = rest;
    } else void this.#read(folder);
  }

  async #read(folder: string): Promise<HistoryStatus | null> {
    try {
      const status = await invokeCommand('project_history_status', { folder });
      this.status = { ...this.status, [folder]: status };
      return status;
    } catch (error) {
      console.warn('[hub] project_history_status', error);
      return null;
    }
  }
}

/**
 * Whether the chat view's history card shows for the open project: the project isn't a
 * repository, its history status is known, it isn't refused there and the user didn't decline it.
 */
export function historyCardShown(git: boolean | undefined, status: HistoryStatus | undefined): boolean {
  return git === false && !!status && !status.git && !status.refuse && !status.no_ask;
}

/** What turning on history in `folder` needs and whether it is refused there. */
export function readHistoryStatus(folder: string): Promise<HistoryStatus> {
  return invokeCommand('project_history_status', { folder });
}

/** Makes `folder` a repository; `name` and `email` only where git has none to commit with. */
export function turnOnHistory(folder: string, name: string | null, email: string | null): Promise<unknown> {
  return invokeCommand('project_history_on', { folder, name, email });
}

/** The prompt is not offered for `folder` again; best effort, it is asked again if this fails. */
export async function neverOfferHistory(folder: string): Promise<void> {
  await invokeCommand('project_history_no_ask', { folder }).catch(() => {});
}
