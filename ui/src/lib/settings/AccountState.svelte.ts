// The Account page's state: the account status, its details and signed-in computers, the browser
// sign-in while it runs, and the sign-out and delete actions with the page's error line.

import { invokeCommand, listen } from '../bridge';
import { errorText } from '../foundation/errors';
import type { SigninEvent } from '../hub/signin';
import { SigninState } from '../hub/SigninState.svelte';
import {
  accountStatusOf,
  computersOf,
  emailOptInOf,
  kOthersStillSignedIn,
  kSignedOut,
  signedOutHereOnly,
  type AccountStatus,
  type SignedInComputer,
} from './account';

export class AccountState {
  status = $state.raw<AccountStatus>(kSignedOut);
  /** Null until the details arrived: the switch shows on and is disabled. */
  emailOptIn = $state<boolean | null>(null);
  computers = $state.raw<SignedInComputer[]>([]);
  /** How the last read of the signed-in computers went: not done yet, read, or why it failed. */
  computersRead = $state.raw<{ phase: 'loading' | 'read' } | { phase: 'failed'; error: string }>({ phase: 'loading' });
  /** The browser sign-in while it runs; its failures show on the page's error line. */
  readonly signin = new SigninState({ cancelledEventEnds: true });
  /** The page's error line; empty for none. */
  error = $state('');
  /** The line shown: the page's own error, else the sign-in's. */
  readonly errorLine = $derived(this.error || this.signin.view.error);
  /** A sign-out or the deletion runs: their buttons are disabled. */
  busy = $state(false);
  deleting = $state(false);

  async load(): Promise<void> {
    await this.readStatus();
    if (this.status.signed_in) await Promise.all([this.readDetails(), this.readComputers()]);
  }

  async readStatus(): Promise<void> {
    try {
      const status = await invokeCommand('lumo_account_status');
      this.signin.onAccount(status);
      this.status = accountStatusOf(status);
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
    if (this.computersRead.phase === 'failed') this.computersRead = { phase: 'loading' };
    try {
      this.computers = computersOf(await invokeCommand('lumo_account_sessions'));
      this.computersRead = { phase: 'read' };
    } catch (error) {
      console.warn('[settings] lumo_account_sessions', error);
      this.computersRead = { phase: 'failed', error: errorText(error) };
      await this.readStatus();
    }
  }

  onAccountChanged(payload: unknown): void {
    this.signin.onAccount(payload);
    this.status = accountStatusOf(payload);
    if (this.status.signed_in) {
      // Signed in again: the word on the sign-out that reached only this computer is old news.
      if (this.error === kOthersStillSignedIn) this.error = '';
      void this.readComputers();
      void this.readDetails();
    } else {
      this.computers = [];
      this.computersRead = { phase: 'loading' };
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
      const reply = await invokeCommand('lumo_account_signout', {
        sessionId: all ? null : this.status.session_id || null,
        all,
      });
      await this.readStatus();
      // Offline, only this computer was signed out: the others must not be taken as signed out too.
      if (all && signedOutHereOnly(reply)) this.error = kOthersStillSignedIn;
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
      listen<SigninEvent>('lumo://signin', (event) => this.signin.onEvent(event.payload)),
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
}
