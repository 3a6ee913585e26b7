// The Account page's state: the account status, its details and signed-in computers, the browser
// sign-in while it runs, and the sign-out and delete actions with the page's error line.

import { invokeCommand, listen } from '../bridge';
import { errorText } from '../foundation/errors';
import {
  accountStatusOf,
  computersOf,
  emailOptInOf,
  kSignedOut,
  type AccountStatus,
  type SignedInComputer,
} from './account';

export type SigninState = 'idle' | 'waiting' | 'error';

export interface SigninEventPayload {
  state?: string;
  message?: string;
}

export class AccountState {
  status = $state.raw<AccountStatus>(kSignedOut);
  /** Null until the details arrived: the switch shows on and is disabled. */
  emailOptIn = $state<boolean | null>(null);
  computers = $state.raw<SignedInComputer[]>([]);
  signin = $state<SigninState>('idle');
  /** The page's error line; empty for none. */
  error = $state('');
  /** A sign-out or the deletion runs: their buttons are disabled. */
  busy = $state(false);
  deleting = $state(false);

  async load(): Promise<void> {
    await this.readStatus();
    if (this.status.signed_in) await Promise.all([this.readDetails(), this.readComputers()]);
  }

  async readStatus(): Promise<void> {
    try {
      this.status = accountStatusOf(await invokeCommand('lumo_account_status'));
    } catch (error) {
      console.warn('[settings] lumo_account_status', error);
    }
  }

  // A failed read while signed in reads the status again: the sign-in may have ended.
  async readDetails(): Promise<void> {
    try {
      const optIn = emailOptInOf(await invokeCommand('lumo_account_me'));
      if (optIn !== null) this.emailOptIn = optIn;
    } catch (error) {
      console.warn('[settings] lumo_account_me', error);
      await this.readStatus();
    }
  }

  async readComputers(): Promise<void> {
    try {
      this.computers = computersOf(await invokeCommand('lumo_account_sessions'));
    } catch (error) {
      console.warn('[settings] lumo_account_sessions', error);
      await this.readStatus();
    }
  }

  async startSignin(): Promise<void> {
    this.error = '';
    this.signin = 'waiting';
    try {
      await invokeCommand('signin_start');
    } catch (error) {
      this.signin = 'idle';
      this.error = errorText(error);
    }
  }

  async openAgain(): Promise<void> {
    await this.#act('signin_open_again', () => invokeCommand('signin_open_again'));
  }

  async cancelSignin(): Promise<void> {
    this.signin = 'idle';
    await this.#act('signin_cancel', () => invokeCommand('signin_cancel'));
  }

  onSigninEvent(payload: SigninEventPayload | null): void {
    const state = payload?.state;
    if (state === 'done' || state === 'cancelled') {
      this.signin = 'idle';
      return;
    }
    if (state === 'waiting' || state === 'error') this.signin = state;
    if (state === 'error') this.error = typeof payload?.message === 'string' ? payload.message : '';
  }

  onAccountChanged(payload: unknown): void {
    this.status = accountStatusOf(payload);
    if (this.status.signed_in) {
      this.signin = 'idle';
      void this.readComputers();
      void this.readDetails();
    } else {
      this.computers = [];
      this.emailOptIn = null;
    }
  }

  async setEmailOptIn(on: boolean): Promise<void> {
    const before = this.emailOptIn;
    this.emailOptIn = on;
    this.error = '';
    try {
      await invokeCommand('lumo_email_prefs', { on });
    } catch (error) {
      this.emailOptIn = before;
      this.error = errorText(error);
    }
  }

  /** Signs another computer out; the list is read again. */
  async signOutComputer(id: string): Promise<void> {
    await this.#busy(async () => {
      await invokeCommand('lumo_account_signout', { sessionId: id, all: false });
      await this.readComputers();
    });
  }

  /** Signs this computer out, or every computer; the status is read again. */
  async signOut(all: boolean): Promise<void> {
    await this.#busy(async () => {
      await invokeCommand('lumo_account_signout', { sessionId: all ? null : this.status.session_id || null, all });
      await this.readStatus();
    });
  }

  async deleteAccount(): Promise<void> {
    this.deleting = true;
    try {
      await this.#busy(async () => {
        await invokeCommand('lumo_account_delete');
        await this.readStatus();
      });
    } finally {
      this.deleting = false;
    }
  }

  /** Follows the sign-in and account events and, while signed in, reads the details again on focus. */
  attach(target: Window): () => void {
    const onFocus = () => {
      if (this.status.signed_in) void this.readDetails();
    };
    target.addEventListener('focus', onFocus);
    const offs = [
      listen<SigninEventPayload>('lumo://signin', (event) => this.onSigninEvent(event.payload)),
      listen<unknown>('lumo://account-changed', (event) => this.onAccountChanged(event.payload)),
    ];
    return () => {
      target.removeEventListener('focus', onFocus);
      for (const off of offs)
        off.then(
          (undo) => undo(),
          () => {},
        );
    };
  }

  async #busy(action: () => Promise<void>): Promise<void> {
    this.busy = true;
    this.error = '';
    try {
      await action();
    } catch (error) {
      this.error = errorText(error);
    } finally {
      this.busy = false;
    }
  }

  async #act(command: string, action: () => Promise<unknown>): Promise<void> {
    try {
      await action();
    } catch (error) {
      console.warn('[settings] ' + command, error);
      this.error = errorText(error);
    }
  }
}
