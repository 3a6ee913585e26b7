// The page's token and window label: read from the address once at start, kept for reloads in the
// session storage, and the token taken out of the address bar so it is not shown or copied.

export interface PageSession {
  token: string;
  label: string;
}

const kTokenKey = 'lumo.token';
const kLabelKey = 'lumo.label';

/**
 * The label of a page whose address names none: the main window's. Every window's page names its
 * label; only the address Lumo prints has none, and it opens the notch bar, as the desktop shows
 * it first (the bar's page leads on to the hub).
 */
export const kDefaultLabel = 'main';

interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

interface HistoryLike {
  readonly state: unknown;
  replaceState(state: unknown, unused: string, url: string): void;
}

export function readPageSession(href: string, storage: StorageLike, history: HistoryLike): PageSession {
  const url = new URL(href);
  const params = url.searchParams;
  const token = params.get('token') || storage.getItem(kTokenKey) || '';
  const label = params.get('label') || storage.getItem(kLabelKey) || kDefaultLabel;
  storage.setItem(kTokenKey, token);
  storage.setItem(kLabelKey, label);
  if (params.has('token')) {
    params.delete('token');
    history.replaceState(history.state, '', url.pathname + url.search + url.hash);
  }
  return { token, label };
}

/** The bridge's WebSocket address on the page's own origin. */
export function bridgeUrl(pageHref: string, session: PageSession): string {
  const page = new URL(pageHref);
  const scheme = page.protocol === 'https:' ? 'wss:' : 'ws:';
  const query = new URLSearchParams({ token: session.token, label: session.label });
  return `${scheme}//${page.host}/bridge?${query.toString()}`;
}

/**
 * The bridge's address over plain HTTP: the core answers a GET of it with its token check alone (a
 * refusal, 403, for a wrong or old token; a redirect to the page for the right one), so a page
 * whose socket won't open can learn which it is.
 */
export function tokenCheckUrl(pageHref: string, session: PageSession): string {
  const page = new URL(pageHref);
  const query = new URLSearchParams({ token: session.token, label: session.label });
  return `${page.origin}/bridge?${query.toString()}`;
}

/** The address of another window's page on the page's own origin, for a browser to open. */
export function pageAddressFor(pageHref: string, session: PageSession, label: string): string {
  const page = new URL(pageHref);
  const query = new URLSearchParams({ token: session.token, label });
  return `${page.origin}/?${query.toString()}`;
}
