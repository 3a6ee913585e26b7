// The hub's Lumo account line and its browser sign-in against the core: the account's status, the
// sign-in started, its page opened again or the sign-in cancelled, moved on by the rules of
// `signin.ts`.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import {
  fromAccountStatus,
  kSigninUnknown,
  onCancelled,
  onSigninEvent,
  onStarted,
  onStartFailed,
  onStarting,
  type SigninEvent,
  type SigninView,
} from './signin';

export class SigninState {
  view = $state.raw<SigninView>(kSigninUnknown);

  /** The account's status; one that can't be read counts as signed out. */
  async readStatus(): Promise<void> {
    try {
      this.onAccount(await invokeCommand('lumo_account_status'));
    } catch {
      this.onAccount(null);
    }
  }

  /** `lumo://account-changed`. */
  onAccount(status: unknown): void {
    this.view = fromAccountStatus(this.view, status);
  }

  /** `lumo://signin`: the browser sign-in's progress. */
  onEvent(event: SigninEvent | null): void {
    this.view = onSigninEvent(this.view, event);
  }

  async start(): Promise<void> {
    this.view = onStarting(this.view);
    try {
      await invokeCommand('signin_start');
      this.view = onStarted(this.view);
    } catch (error) {
      this.view = onStartFailed(this.view, errorText(error));
    }
  }

  async openAgain(): Promise<void> {
    try {
      await invokeCommand('signin_open_again');
    } catch (error) {
      this.view = { ...this.view, error: errorText(error) };
    }
  }

  async cancel(): Promise<void> {
    this.view = onCancelled(this.view);
    await invokeCommand('signin_cancel').catch(() => {});
  }
}
