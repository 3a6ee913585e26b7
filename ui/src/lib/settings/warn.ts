// The settings' handlers for a read or save that failed: a read that shows nothing on the page is
// logged; a setting that was not saved says so in a notice, as the page shows the value chosen.

import { showNotice } from '../hub/notices';

/** A rejection handler that logs the failed command. */
export function warn(command: string): (error: unknown) => void {
  return (error: unknown) => console.warn('[settings] ' + command, error);
}

/** A rejection handler for a setting's save: the core's words for why it was not kept. */
export function notSaved(error: unknown): void {
  showNotice(error);
}
