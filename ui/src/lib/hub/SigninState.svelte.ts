// The hub's Lumo account line and its browser sign-in against the core: the account's status, the
// sign-in started, its page opened again or the sign-in cancelled, moved on by the rules of
// `signin.ts`. The hub, the Account page and the onboarding window each hold one.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import {
  fromAccountStatus,
  kSigninUnknown,
  onCancelled,
  onOpenAgainFailed,
  onSigninEvent,
  onStarted,
  onStartFailed,
  onStarting,
  type SigninEvent,
  type SigninView,
} from './signin';

export class SigninState {
  #view = $state.raw<SigninView>(kSigninUnknown);
  readonly #onView: ((view: SigninView) => void) | undefined;
  readonly #cancelledEventEnds: boolean;

  /**
   * `onView` hears every change of the view (the onboarding window's "slow" timer follows it).
   * `cancelledEventEnds`: a "cancelled" event ends the wait as the own Cancel does (the Account
   * page and the onboarding window); the hub's control leaves that to its own Cancel.
   */
  constructor(options: { onView?: (view: SigninView) => void; cancelledEventEnds?: boolean } = {}) {
    this.#onView = options.onView;
    this.#cancelledEventEnds = options.cancelledEventEnds ?? false;
  }

  get view(): SigninView {
    return this.#view;
  }

  #show(view: SigninView): void {
    this.#view = view;
    this.#onView?.(view);
  }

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
    this.#show(fromAccountStatus(this.view, status));
  }

  /** `lumo://signin`: the browser sign-in's progress. */
  onEvent(event: SigninEvent | null): void {
    if (event?.state === 'cancelled' && this.#cancelledEventEnds) this.#show(onCancelled(this.view));
    else this.#show(onSigninEvent(this.view, event));
  }

  async start(): Promise<void> {
    this.#show(onStarting(this.view));
    try {
      const address = await invokeCommand('signin_start');
      this.#show(onStarted(this.view, typeof address === 'string' ? address : ''));
    } catch (error) {
      this.#show(onStartFailed(this.view, errorText(error)));
    }
  }

  async openAgain(): Promise<void> {
    try {
      await invokeCommand('signin_open_again');
    } catch (error) {
      this.#show(onOpenAgainFailed(this.view, errorText(error)));
    }
  }

  async cancel(): Promise<void> {
    this.#show(onCancelled(this.view));
    await invokeCommand('signin_cancel').catch(() => {});
  }
}
