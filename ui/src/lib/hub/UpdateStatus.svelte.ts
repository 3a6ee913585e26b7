// The application's own update as the hub shows it: read once from `update_status`, then kept
// from `lumo://update`; the restart into a ready update goes through `update_restart`.
import { invokeCommand, listen, type UpdateState } from '../bridge';
import { errorText } from '../foundation/errors';

export class UpdateStatus {
  state = $state.raw<UpdateState | null>(null);
  restartError = $state<string | null>(null);
  restarting = $state(false);

  /** Reads the state and follows its event; gives the function that stops following. */
  async start(): Promise<() => void> {
    const stop = await listen<UpdateState>('lumo://update', (event) => {
      this.state = event.payload;
    });
    try {
      const state = await invokeCommand('update_status');
      // An event that came meanwhile is newer than the answer.
      if (this.state === null) this.state = state;
    } catch (error) {
      console.warn('[hub] update_status', error);
    }
    return stop;
  }

  async restart(): Promise<void> {
    this.restartError = null;
    this.restarting = true;
    try {
      await invokeCommand('update_restart', { force: false });
    } catch (error) {
      this.restartError = errorText(error);
    } finally {
      this.restarting = false;
    }
  }
}
