// Page errors and error texts: how an uncaught error or rejection is named for analytics, and the
// text of an error as the user sees it.

/**
 * The kind of a thrown value: an error object's name, else the value's type, lower-cased when it
 * is 1 to 40 ASCII letters, else "error".
 */
export function errorKind(value: unknown): string {
  const raw = value instanceof Error ? value.name : typeof value;
  return /^[A-Za-z]{1,40}$/.test(raw) ? raw.toLowerCase() : 'error';
}

/**
 * A call the core failed: an Error of its sentence, and `kind`, the failure's kind, when the core
 * gave one ("not_installed", "already_exists", ...).
 */
export type CoreError = Error & { kind?: string };

/** The kind of the core's error when a step needs git and git is not installed. */
export const kGitMissingKind = 'git_missing';

/** The error a failed call rejects with. */
export function coreError(message: string, kind: string | null = null): CoreError {
  const error: CoreError = new Error(message);
  if (kind) error.kind = kind;
  return error;
}

/** The core's kind of a failed call; null for an error without one. */
export function coreErrorKind(error: unknown): string | null {
  if (!(error instanceof Error)) return null;
  const kind = (error as CoreError).kind;
  return typeof kind === 'string' ? kind : null;
}

/** The text of an error for the user: the core's sentence without any leading "Error: ". */
export function errorText(error: unknown): string {
  let text = error instanceof Error ? error.message : String(error);
  while (text.startsWith('Error: ')) text = text.slice('Error: '.length);
  return text;
}

export type ErrorReport = { where: string; kind: string; rejection?: true };

/** Reports every uncaught error and unhandled rejection of the page through `report`. */
export function reportPageErrors(target: Window, label: string, report: (props: ErrorReport) => void): void {
  target.addEventListener('error', (event: ErrorEvent) => {
    report({ where: label, kind: errorKind(event.error) });
  });
  target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    report({ where: label, kind: errorKind(event.reason), rejection: true });
  });
}
