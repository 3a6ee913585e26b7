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
  #asked = new Set<string>();

  /** Looks at the folder and shows the prompt when history is worth offering there. */
  async offer(folder: string, project: string): Promise<void> {
    if (this.#asked.has(folder)) return;
    this.#asked.add(folder);
    try {
      const status = await invokeCommand('project_history_status', { folder });
      if (worthOffering(status) && !this.shown) this.shown = { folder, project };
    } catch (error) {
      console.warn('[hub] project_history_status', error);
    }
  }

  close(): void {
    this.shown = null;
  }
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
