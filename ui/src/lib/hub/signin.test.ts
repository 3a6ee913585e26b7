import { describe, expect, it } from 'vitest';
import {
  fromAccountStatus,
  kSigninUnknown,
  onCancelled,
  onOpenAgainFailed,
  onSigninEvent,
  onStarted,
  onStartFailed,
  onStarting,
  type SigninView,
} from './signin';

const signedOut: SigninView = { phase: 'signedOut', email: '', error: '', address: '', unopened: '' };
const kPage = 'https://signin.example/signin?port=4711&state=s&challenge=c';

describe('sign-in control', () => {
  it('follows a browser sign-in to its e-mail', () => {
    let view = fromAccountStatus(kSigninUnknown, { signed_in: false, email: null });
    expect(view.phase).toBe('signedOut');
    view = onStarting(view);
    view = onSigninEvent(view, { state: 'waiting', message: '' });
    view = onStarted(view);
    expect(view.phase).toBe('waiting');
    // The account changes before "done" arrives.
    view = fromAccountStatus(view, { signed_in: true, email: 'ada@example.com' });
    view = onSigninEvent(view, { state: 'done', message: 'ada@example.com' });
    expect(view).toEqual({ ...signedOut, phase: 'signedIn', email: 'ada@example.com' });
  });

  it('shows failures and clears them on the next attempt', () => {
    const failed = onSigninEvent(onStarting(signedOut), { state: 'error', message: 'Sign-in timed out — try again.' });
    expect(failed).toEqual({ ...signedOut, error: 'Sign-in timed out — try again.' });
    expect(onStarting(failed).error).toBe('');
    expect(onStartFailed(signedOut, 'not an https URL')).toEqual({ ...signedOut, error: 'not an https URL' });
  });

  it('keeps the page to open by hand when the browser would not open, in either order of event and answer', () => {
    const unopened = "Can't open the browser: no program opens it (xdg-open ended with exit code 3)";
    const eventFirst = onStarted(
      onSigninEvent(onStarting(signedOut), { state: 'waiting', message: unopened, address: kPage }),
      kPage,
    );
    const answerFirst = onSigninEvent(onStarted(onStarting(signedOut), kPage), { state: 'waiting', message: unopened });
    for (const view of [eventFirst, answerFirst])
      expect(view).toEqual({ ...signedOut, phase: 'waiting', address: kPage, unopened });
    // Opening it again fails the same way while it waits; without a wait it is the error line.
    expect(onOpenAgainFailed({ ...answerFirst, unopened: '' }, unopened)).toEqual(answerFirst);
    expect(onOpenAgainFailed(signedOut, 'No sign-in in progress.')).toEqual({
      ...signedOut,
      error: 'No sign-in in progress.',
    });
    // The next attempt and the end of the wait forget the page.
    expect(onStarting(answerFirst)).toEqual({ ...signedOut, phase: 'starting' });
    expect(onSigninEvent(answerFirst, { state: 'done', message: 'ada@example.com' })).toEqual({
      ...signedOut,
      phase: 'signedIn',
      email: 'ada@example.com',
    });
  });

  it('keeps a new wait when the old one reports cancelled after it', () => {
    let view = onSigninEvent(onStarting(signedOut), { state: 'waiting' });
    view = onSigninEvent(view, { state: 'cancelled', message: '' });
    expect(view.phase).toBe('waiting');
    expect(onCancelled(view).phase).toBe('signedOut');
    // A status without sign-in does not end a wait under way.
    expect(fromAccountStatus(view, { signed_in: false }).phase).toBe('waiting');
  });

  it('ignores unknown or empty events', () => {
    expect(onSigninEvent(signedOut, null)).toBe(signedOut);
    expect(onSigninEvent(signedOut, { state: 'other' })).toBe(signedOut);
    expect(onSigninEvent({ ...signedOut, phase: 'waiting' }, { state: 'done' }).email).toBe('');
  });
});
