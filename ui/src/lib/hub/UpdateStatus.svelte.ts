// The application's own update as the hub shows it: read once from `update_status`, then kept
// from `lumo://update`; the restart into a ready update goes through `update_restart`.
import { invokeCommand, listen, type UpdateState } from '../bridge';
import { errorText } from '../foundation/errors';

export class UpdateStatus {
  state = $state.raw<UpdateState | null>(null);
  restartError = $state<string | null>(null);
  restarting = $state(false);
  /** The running work a restart would stop, as the core last named it; null when none. */
  busy = $state<string | null>(null);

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

  /** Asks the core to look for an update; its answer replaces the status, a failure changes nothing. */
  async check(manual: boolean): Promise<void> {
    try {
      this.state = await invokeCommand('update_check', { manual });
    } catch {
      // A failed check leaves the status as it was.
    }
  }

  /**
   * Restarts into the ready update; `force` restarts even while work runs. When the core names
   * running work instead, it is kept in `busy`; a failure becomes the status's error.
   */
  async restartToUpdate(force: boolean): Promise<void> {
    try {
      const answer = await invokeCommand('update_restart', { force });
      this.busy = typeof answer?.busy === 'string' && answer.busy ? answer.busy : null;
    } catch (error) {
      this.busy = null;
      if (this.state) this.state = { ...this.state, state: 'error', error: errorText(error) };
    }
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
