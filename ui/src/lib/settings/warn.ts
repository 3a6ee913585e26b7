// The settings window's log line for a read or save that failed and shows nothing on the page.

/** A rejection handler that logs the failed command. */
export function warn(command: string): (error: unknown) => void {
  return (error: unknown) => console.warn('[settings] ' + command, error);
}
