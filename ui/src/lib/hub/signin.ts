// The hub's sign-in control as plain data: what it shows, moved on by the account status, the
// progress events of a browser sign-in ("lumo://signin") and the start command's failure.

export type SigninPhase = 'unknown' | 'signedOut' | 'starting' | 'waiting' | 'signedIn';

export interface SigninView {
  phase: SigninPhase;
  /** The signed-in e-mail address, when known. */
  email: string;
  /** The last failure's sentence, shown until the next attempt. */
  error: string;
  /** While waiting: the sign-in page's address, for opening it by hand. */
  address: string;
  /** While waiting: why the browser didn't open at the page ("Can't open the browser: …"), or nothing. */
  unopened: string;
}

export interface SigninEvent {
  state?: string;
  message?: string;
  /** With "waiting": the sign-in page's address. */
  address?: string;
}

export const kSigninTexts = {
  signIn: 'Sign in to Lumo',
  waiting: 'Waiting for the browser…',
  openAgain: 'Open the page again',
  cancel: 'Cancel',
  signedInAs: 'Signed in as',
  signedIn: 'Signed in',
} as const;

export const kSigninUnknown: SigninView = { phase: 'unknown', email: '', error: '', address: '', unopened: '' };

function ended(phase: SigninPhase, email: string, error: string): SigninView {
  return { phase, email, error, address: '', unopened: '' };
}

/** The view for an account status object ({signed_in, email, ...}). */
export function fromAccountStatus(view: SigninView, status: unknown): SigninView {
  const record = (status ?? {}) as { signed_in?: unknown; email?: unknown };
  if (record.signed_in === true) return ended('signedIn', typeof record.email === 'string' ? record.email : '', '');
  // A sign-in under way stays so: the account changes only when it ends.
  if (view.phase === 'waiting' || view.phase === 'starting') return view;
  return ended('signedOut', '', view.error);
}

export function onSigninEvent(view: SigninView, event: SigninEvent | null | undefined): SigninView {
  const message = typeof event?.message === 'string' ? event.message : '';
  switch (event?.state) {
    case 'waiting': {
      const address = typeof event.address === 'string' && event.address ? event.address : view.address;
      return { phase: 'waiting', email: '', error: '', address, unopened: message };
    }
    case 'done':
      return ended('signedIn', message || view.email, '');
    case 'error':
      return ended('signedOut', '', message);
    case 'cancelled':
      // A new sign-in's "waiting" may come before the old one's "cancelled", so the event alone
      // says nothing of the sign-in shown; the control's own Cancel moves it (onCancelled).
      return view;
    default:
      return view;
  }
}

export function onStarting(view: SigninView): SigninView {
  return { ...view, phase: 'starting', error: '', address: '', unopened: '' };
}

/** The start command answered with the page's address: the wait is on. */
export function onStarted(view: SigninView, address = ''): SigninView {
  return view.phase === 'starting' ? { ...view, phase: 'waiting', address: view.address || address } : view;
}

export function onCancelled(view: SigninView): SigninView {
  return view.phase === 'signedIn' ? view : ended('signedOut', '', '');
}

export function onStartFailed(view: SigninView, text: string): SigninView {
  return ended('signedOut', '', text);
}

/** Opening the page again failed: while waiting, the page is still there to open by hand. */
export function onOpenAgainFailed(view: SigninView, text: string): SigninView {
  return view.phase === 'waiting' ? { ...view, unopened: text } : { ...view, error: text };
}
