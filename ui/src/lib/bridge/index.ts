// How every view meets the core: `invokeCommand` for commands, and listen, listen-once and emit
// for events. The page connects once at start (`connectBridge`); there is one connection per page.

import { coreErrorKind, kGitMissingKind } from '../foundation/errors';
import {
  BridgeClient,
  type CallOptions,
  type EventHandler,
  type RefusalCheck,
  type SocketFactory,
} from './BridgeClient';
import { kNoTimeLimit, type CallArgs, type CommandName, type ReplyOf } from './commands';
import { bridgeUrl, pageAddressFor, tokenCheckUrl, type PageSession } from './pageSession';

export type { LumoEvent, EventHandler } from './BridgeClient';
export { kCallTimeLimitMs, kConnectionLost, kPageRefused, kReconnectedEvent } from './BridgeClient';
export type * from './commands';
export { readPageSession, type PageSession } from './pageSession';

/** The page event raised when a command failed for want of Git. */
export const kNoGitEvent = 'lumo-no-git';

let current: BridgeClient | null = null;
let connected: { session: PageSession; pageHref: string } | null = null;

// How long the token check may take: a core that accepts the request and never answers must not
// keep the page from trying again.
const kTokenCheckMs = 5000;

/** The token check over plain HTTP: whether the core at `url` answers it with a refusal. */
export function refusalCheck(url: string, fetchFn: typeof fetch = (...a) => fetch(...a)): RefusalCheck {
  return async () => {
    const response = await fetchFn(url, {
      cache: 'no-store',
      credentials: 'omit',
      redirect: 'manual',
      signal: AbortSignal.timeout(kTokenCheckMs),
    });
    return response.status === 403;
  };
}

/** Opens the page's connection to the core. */
export function connectBridge(
  session: PageSession,
  pageHref: string = location.href,
  createSocket: SocketFactory = (url) => new WebSocket(url),
  checkRefusal: RefusalCheck = refusalCheck(tokenCheckUrl(pageHref, session)),
): BridgeClient {
  current?.close();
  current = new BridgeClient(bridgeUrl(pageHref, session), createSocket, globalThis, checkRefusal);
  connected = { session, pageHref };
  return current;
}

/**
 * Calls `handler` with the text to show once the core refuses this page's token (at once when it
 * has already); returns the function that removes the handler. Without a connection: never.
 */
export function onPageRefused(handler: (text: string) => void): () => void {
  return current ? current.onRefused(handler) : () => {};
}

/** The address of the page of the window `label`, carrying this page's token; null before connecting. */
export function pageAddress(label: string): string | null {
  return connected ? pageAddressFor(connected.pageHref, connected.session, label) : null;
}

/** Uses a given client as the page's connection (tests hand in one over a fake socket). */
export function useBridge(client: BridgeClient | null): void {
  current = client;
}

function bridge(): BridgeClient {
  if (!current) throw new Error('The page is not connected to Lumo.');
  return current;
}

// A call gives up after the client's time limit, unless its command may take as long as it needs.
function callOptions(name: string): CallOptions {
  return kNoTimeLimit.has(name) ? { timeLimitMs: null } : {};
}

/**
 * Calls a shell operation or core command straight through the connection, without the failure
 * reporting of `invokeCommand`. For the few calls that must not report themselves.
 */
export function invokeRaw<K extends CommandName>(name: K, ...[args]: CallArgs<K>): Promise<ReplyOf<K>> {
  try {
    return bridge().invoke(name, (args ?? {}) as Record<string, unknown>, callOptions(name)) as Promise<ReplyOf<K>>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Calls a core command by name. Resolves with the command's reply; on a rejection it reports the
 * failure to analytics, raises the page's missing-Git event when the core says Git is missing, and
 * rejects with the core's error.
 */
export async function invokeCommand<K extends CommandName>(name: K, ...[args]: CallArgs<K>): Promise<ReplyOf<K>> {
  try {
    return (await bridge().invoke(name, (args ?? {}) as Record<string, unknown>, callOptions(name))) as ReplyOf<K>;
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    invokeRaw('analytics_cmd_failed', { cmd: name, message }).catch(() => {});
    if (coreErrorKind(error) === kGitMissingKind && typeof window !== 'undefined') {
      window.dispatchEvent(new CustomEvent(kNoGitEvent, { detail: message }));
    }
    throw error;
  }
}

/** Subscribes to an event from any source; resolves to the function that unsubscribes. */
export function listen<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
  try {
    return Promise.resolve(bridge().listen(event, handler));
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Subscribes to the events the core sends to this window alone. The core addresses those to this
 * page's connection only, so on the wire they are ordinary events.
 */
export const listenWindow = listen;

/** Subscribes for the next delivery of an event only. */
export function listenOnce<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
  let unlisten: (() => void) | null = null;
  let done = false;
  return listen<T>(event, (e) => {
    if (done) return;
    done = true;
    unlisten?.();
    handler(e);
  }).then((off) => {
    unlisten = off;
    if (done) off();
    return off;
  });
}

/** Sends an event to every window, this one included, and to the core's listeners. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  bridge().emit(event, payload ?? null);
}
