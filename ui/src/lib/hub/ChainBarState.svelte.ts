// What the chain bar knows of the chains and does to them: the chains as the core lists them, and
// a control (continue, hand over, cancel) sent for one, with its answer as a notice.

import { invokeCommand } from '../bridge';
import type { ChainControl, ListedChain } from './chainBar';
import { showNotice } from './notices';

export class ChainBarState {
  chains = $state.raw<ListedChain[]>([]);
  /** A control is on its way: the buttons wait for its answer. */
  busy = $state(false);

  /** Reads the chains again; a failed read keeps the ones known. */
  async load(): Promise<void> {
    try {
      this.chains = await invokeCommand('chain_list');
    } catch (error) {
      console.warn('[hub] chain_list', error);
    }
  }

  /** Sends `action` for chain `id`, one at a time; the core's answer or refusal shows as a notice. */
  async control(id: string, action: ChainControl): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      showNotice(await invokeCommand('chain_control', { id, action }), 'info');
    } catch (error) {
      showNotice(error);
    } finally {
      this.busy = false;
      void this.load();
    }
  }
}
