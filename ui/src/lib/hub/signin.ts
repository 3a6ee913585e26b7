// The hub's sign-in control as plain data: what it shows, moved on by the account status, the
// progress events of a browser sign-in ("lumo://signin") and the start command's failure.

export type SigninPhase = 'unknown' | 'signedOut' | 'starting' | 'waiting' | 'signedIn';

export interface SigninView {
  phase: SigninPhase;
  /** The signed-in e-mail address, when known. */
  email: string;
  /** The last failure's sentence, shown until the next attempt. */
  error: string;
}

export interface SigninEvent {
  state?: string;
  message?: string;
}

export const kSigninTexts = {
  signIn: 'Sign in to Lumo',
  waiting: 'Waiting for the browser…',
  openAgain: 'Open the page again',
  cancel: 'Cancel',
  signedInAs: 'Signed in as',
  signedIn: 'Signed in',
} as const;

export const kSigninUnknown: SigninView = { phase: 'unknown', email: '', error: '' };

/** The view for an account status object ({signed_in, email, ...}). */
export function fromAccountStatus(view: SigninView, status: unknown): SigninView {
  const record = (status ?? {}) as { signed_in?: unknown; email?: unknown };
  if (record.signed_in === true) {
    return { phase: 'signedIn', email: typeof record.email === 'string' ? record.email : '', error: '' };
  }
  // A sign-in under way stays so: the account changes only when it ends.
  if (view.phase === 'waiting' || view.phase === 'starting') return view;
  return { phase: 'signedOut', email: '', error: view.error };
}

export function onSigninEvent(view: SigninView, event: SigninEvent | null | undefined): SigninView {
  const message = typeof event?.message === 'string' ? event.message : '';
  switch (event?.state) {
    case 'waiting':
      return { phase: 'waiting', email: '', error: '' };
    case 'done':
      return { phase: 'signedIn', email: message || view.email, error: '' };
    case 'error':
      return { phase: 'signedOut', email: '', error: message };
    case 'cancelled':
      // The hub's control leaves the end of a wait to its own Cancel (onCancelled); the pages
      // that follow the event end it with onCancelledEvent.
      return view;
    default:
      return view;
  }
}

export function onStarting(view: SigninView): SigninView {
  return { ...view, phase: 'starting', error: '' };
}

/** The start command answered: the page is open and the wait is on. */
export function onStarted(view: SigninView): SigninView {
  return view.phase === 'starting' ? { ...view, phase: 'waiting' } : view;
}

export function onCancelled(view: SigninView): SigninView {
  return view.phase === 'signedIn' ? view : { phase: 'signedOut', email: '', error: '' };
}

/**
 * A "cancelled" event on a page that ends its wait on it. While the page's own start is
 * unanswered it is the end of the sign-in before: the core tells a sign-in's end before the next
 * one's "waiting", and that "waiting" (or the start's answer) ends the starting phase.
 */
export function onCancelledEvent(view: SigninView): SigninView {
  return view.phase === 'starting' ? view : onCancelled(view);
}

export function onStartFailed(view: SigninView, text: string): SigninView {
  return { phase: 'signedOut', email: '', error: text };
}
