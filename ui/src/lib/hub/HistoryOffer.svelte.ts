// When the hub offers to turn on history: once per folder while the hub runs, and only for a
// folder that isn't a repository, isn't refused and wasn't declined for good.
import { invokeCommand } from '../bridge';
import { worthOffering } from './historyPrompt';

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
