// The Account page's records: the account status as the core gives it, the signed-in computers
// in the page's order, and how long ago a computer was last used.

export interface AccountStatus {
  signed_in: boolean;
  email: string;
  provider: string;
  session_id: string;
  /** False when the sign-in could not be kept in the credential vault. */
  saved: boolean;
  backend: string;
}

export const kSignedOut: AccountStatus = {
  signed_in: false,
  email: '',
  provider: '',
  session_id: '',
  saved: true,
  backend: '',
};

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The status of a `lumo_account_status` answer or an account-changed payload; the core names the vault flag `save`. */
export function accountStatusOf(value: unknown): AccountStatus {
  if (typeof value !== 'object' || value === null) return kSignedOut;
  const raw = value as Record<string, unknown>;
  const kept = raw.save ?? raw.saved;
  return {
    signed_in: raw.signed_in === true,
    email: text(raw.email),
    provider: text(raw.provider),
    session_id: text(raw.session_id),
    saved: kept !== false,
    backend: text(raw.backend),
  };
}

/** The sign-in provider's name, or nothing for one the page does not know. */
export function providerName(provider: string): string {
  if (provider === 'google') return 'Google';
  if (provider === 'email') return 'Email link';
  return '';
}

export interface SignedInComputer {
  id: string;
  device_name: string;
  last_used_at: string;
  current: boolean;
}

/** The computers of a `lumo_account_sessions` answer (its `sessions`, or the list itself), each id once: this computer first, then the most recently used. */
export function computersOf(value: unknown): SignedInComputer[] {
  const list = Array.isArray(value) ? value : (value as { sessions?: unknown } | null)?.sessions;
  if (!Array.isArray(list)) return [];
  const computers = list
    .filter((item): item is Record<string, unknown> => typeof item === 'object' && item !== null)
    .map((item) => ({
      id: text(item.id),
      device_name: text(item.device_name),
      last_used_at: text(item.last_used_at),
      current: item.current === true,
    }))
    // The page keys its rows by the id and signs a computer out by it: one row per id, none without.
    .filter((computer, index, all) => computer.id !== '' && all.findIndex((c) => c.id === computer.id) === index);
  const time = (computer: SignedInComputer) => Date.parse(computer.last_used_at) || 0;
  return computers.sort((a, b) => Number(b.current) - Number(a.current) || time(b) - time(a));
}

/** How long ago a computer was last used; empty for an unreadable date. */
export function lastUsedText(lastUsedAt: string, now: number): string {
  const at = Date.parse(lastUsedAt);
  if (Number.isNaN(at)) return '';
  const minutes = Math.max(0, Math.floor((now - at) / 60_000));
  if (minutes < 2) return 'Active now';
  if (minutes < 60) return 'Used ' + minutes + ' min ago';
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return 'Used ' + hours + ' h ago';
  const days = Math.floor(hours / 24);
  if (days < 2) return 'Used yesterday';
  return 'Used ' + days + ' days ago';
}

/** The product e-mail choice of a `lumo_account_me` answer, when it carries one. */
export function emailOptInOf(value: unknown): boolean | null {
  const optIn = (value as { email_opt_in?: unknown } | null)?.email_opt_in;
  return typeof optIn === 'boolean' ? optIn : null;
}

/** What the page says when "Sign out everywhere" reached only this computer. */
export const kOthersStillSignedIn =
  "Signed out on this computer only: Lumo's server couldn't be reached, so your other computers are still signed in.";

/** Whether a sign-out's answer says the server was not told (this computer was signed out all the same). */
export function signedOutHereOnly(value: unknown): boolean {
  return typeof value === 'object' && value !== null && (value as Record<string, unknown>).local_only === true;
}
