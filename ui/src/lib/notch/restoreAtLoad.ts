// What the main window's page does once at load to bring back how the user left Lumo: the core's
// restore (project, chat, hub, and a request left in the Review window). Restarting the voice for
// the restored project is the live voice's, which is not built yet.

import { invokeCommand } from '../bridge';

/** Runs the restore; the core does it once per run whatever the page asks. */
export async function restoreAtLoad(): Promise<void> {
  try {
    await invokeCommand('last_state_restore');
  } catch (error) {
    console.warn('[notch] last_state_restore', error);
  }
}
