// The page's one connection to the core: a WebSocket carrying command calls, their replies and
// events, in the wire form the core's bridge speaks (one JSON object per text frame).

import { coreError } from '../foundation/errors';

/**
 * The part of a WebSocket the client uses, so tests can hand in a fake. The client reads only
 * `data` of a message event and nothing of the other events.
 */
export interface SocketLike {
  readonly readyState: number;
  onopen: ((event: never) => void) | null;
  onmessage: ((event: never) => void) | null;
  onclose: ((event: never) => void) | null;
  onerror: ((event: never) => void) | null;
  send(data: string): void;
  close(): void;
}

export type SocketFactory = (url: string) => SocketLike;

/**
 * Asks the core, over a path other than the WebSocket, whether it refuses this page's token:
 * true once it says so, false (or a rejection) when it answers otherwise or can't be reached. A
 * browser doesn't say why an upgrade failed, so a refused token and a core that is away look the
 * same to the socket.
 */
export type RefusalCheck = () => Promise<boolean>;

/** An event as the core delivers it: its full name and its payload. */
export interface LumoEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: LumoEvent<T>) => void;

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

interface Pending {
  resolve(value: unknown): void;
  reject(error: Error): void;
  // The time limit's timer, when the call has one.
  timer: unknown;
  // Whether the timer only limits the wait for the connection: a call without a time limit of its
  // own, queued while the connection was down, gets kCallTimeLimitMs to be sent.
  untilSent: boolean;
}

/** How long a call may wait for its reply unless it says otherwise: a core that hangs or a lost
 * frame must not leave the page waiting for ever. */
export const kCallTimeLimitMs = 60_000;

export interface CallOptions {
  /**
   * Milliseconds until the call gives up; null for a call that waits on the user (or on a long
   * piece of work) once the core has it. Every call gives up when it could not be sent within
   * kCallTimeLimitMs.
   */
  timeLimitMs?: number | null;
}

const kOpen = 1;
const kFirstRetryMs = 250;
const kLastRetryMs = 5000;

/**
 * The event the page's own handlers get when its connection opens again after it dropped: the
 * core's events of the meantime never reached the page, so what it shows may be out of date.
 */
export const kReconnectedEvent = 'lumo-bridge://reconnected';

/** The text a call gets when the connection drops before its reply came. */
export const kConnectionLost = 'The connection to Lumo was lost before it answered.';

/**
 * The text every call gets, at once, once the core refuses the page's token: the Lumo that made
 * the page has ended and another runs in its place (with a token of its own), so the page never
 * reaches it again.
 */
export const kPageRefused =
  'This page is from an earlier start of Lumo and can no longer reach it. Open the address Lumo printed when it started, on the line that begins \u201cLumo is running at\u201d.';

/** The event the page's own handlers get once the core refuses the page's token; its payload is kPageRefused. */
export const kRefusedEvent = 'lumo-bridge://refused';

/** The text a call gets when its time limit passes without a reply. */
export function timedOutText(cmd: string, ms: number): string {
  return `Lumo did not answer ${cmd} within ${secondsText(ms)}.`;
}

/**
 * The text a call gets when its time limit passes while the connection is down: it was never
 * sent, so Lumo had no chance to answer it.
 */
export function unsentText(cmd: string, ms: number): string {
  return `Lumo could not be reached: ${cmd} waited ${secondsText(ms)} for the connection.`;
}

function secondsText(ms: number): string {
  const seconds = ms / 1000;
  return `${seconds} ${seconds === 1 ? 'second' : 'seconds'}`;
}

export class BridgeClient {
  readonly #url: string;
  readonly #createSocket: SocketFactory;
  readonly #timers: Timers;
  readonly #checkRefusal: RefusalCheck | null;
  #socket: SocketLike | null = null;
  #nextId = 1;
  #retryMs = kFirstRetryMs;
  #retryTimer: unknown = null;
  #closed = false;
  // Set once the core refused the page's token: the client is closed for good, with that text.
  #refused = false;
  // Whether a connection has opened before: the next one to open is a reconnection.
  #wasOpen = false;
  // Frames written while the socket is not open yet; sent in order once it opens. A call's frame
  // keeps its id, so a call that gives up before it was sent is never sent.
  readonly #outbox: { id?: number; frame: string }[] = [];
  // Calls that were sent and wait for their reply, by id.
  readonly #pending = new Map<number, Pending>();
  // Calls queued in the outbox, by id: they survive a reconnect, since the core never saw them.
  readonly #queued = new Map<number, Pending>();
  readonly #handlers = new Map<string, Set<EventHandler>>();

  /**
   * `checkRefusal`, when given, runs each time a connection fails before it opened: once it says
   * the token is refused, the client stops trying and every call fails with kPageRefused.
   */
  constructor(
    url: string,
    createSocket: SocketFactory,
    timers: Timers = globalThis,
    checkRefusal: RefusalCheck | null = null,
  ) {
    this.#url = url;
    this.#createSocket = createSocket;
    this.#timers = timers;
    this.#checkRefusal = checkRefusal;
    this.#open();
  }

  /**
   * Calls a core command; resolves with its reply value or rejects with the core's error (its
   * text, with its kind when it has one), or with a time-out error once the call's time limit
   * (kCallTimeLimitMs unless given) has passed.
   */
  invoke(cmd: string, args: Record<string, unknown> = {}, options: CallOptions = {}): Promise<unknown> {
    if (this.#closed) return Promise.reject(new Error(this.#endText()));
    const id = this.#nextId++;
    const limit = options.timeLimitMs === undefined ? kCallTimeLimitMs : options.timeLimitMs;
    return new Promise((resolve, reject) => {
      const frame = JSON.stringify({ type: 'invoke', id, cmd, args });
      const open = this.#isOpen();
      const wait = limit ?? (open ? null : kCallTimeLimitMs);
      const pending: Pending = { resolve, reject, timer: null, untilSent: limit === null };
      if (wait !== null) pending.timer = this.#timers.setTimeout(() => this.#giveUp(id, cmd, wait), wait);
      if (open) {
        this.#pending.set(id, pending);
        this.#socket!.send(frame);
      } else {
        this.#queued.set(id, pending);
        this.#outbox.push({ id, frame });
      }
    });
  }

  /** Sends an event that the core delivers to every window (this one included) and its listeners. */
  emit(event: string, payload: unknown): void {
    if (this.#closed) return;
    this.#send(JSON.stringify({ type: 'emit', event, payload: payload ?? null }));
  }

  /** Adds a handler for an event name; returns the function that removes it again. */
  listen<T>(event: string, handler: EventHandler<T>): () => void {
    let set = this.#handlers.get(event);
    if (!set) {
      set = new Set();
      this.#handlers.set(event, set);
    }
    // Each subscription gets its own wrapper, so subscribing one function twice needs two removals.
    const entry: EventHandler = (e) => handler(e as LumoEvent<T>);
    set.add(entry);
    return () => {
      const current = this.#handlers.get(event);
      current?.delete(entry);
      if (current?.size === 0) this.#handlers.delete(event);
    };
  }

  /** Whether the core refused the page's token (the client then stays closed). */
  get refused(): boolean {
    return this.#refused;
  }

  /**
   * Calls `handler` with kPageRefused once the core refuses the page's token, at once when it has
   * already; returns the function that removes the handler.
   */
  onRefused(handler: (text: string) => void): () => void {
    if (this.#refused) {
      handler(kPageRefused);
      return () => {};
    }
    return this.listen<string>(kRefusedEvent, (e) => handler(e.payload));
  }

  /** Ends the connection for good; calls still waiting are rejected. */
  close(): void {
    if (this.#closed) return;
    this.#closed = true;
    if (this.#retryTimer !== null) this.#timers.clearTimeout(this.#retryTimer);
    this.#retryTimer = null;
    const socket = this.#socket;
    this.#socket = null;
    this.#failPending(this.#pending);
    this.#failPending(this.#queued);
    this.#outbox.length = 0;
    socket?.close();
  }

  #endText(): string {
    return this.#refused ? kPageRefused : kConnectionLost;
  }

  #isOpen(): boolean {
    return this.#socket !== null && this.#socket.readyState === kOpen;
  }

  #send(frame: string): void {
    if (this.#isOpen()) this.#socket!.send(frame);
    else this.#outbox.push({ frame });
  }

  // A call's time limit has passed: it rejects, and a reply that comes later is ignored.
  #giveUp(id: number, cmd: string, limit: number): void {
    const pending = this.#pending.get(id) ?? this.#queued.get(id);
    if (!pending) return;
    this.#pending.delete(id);
    const unsent = this.#queued.delete(id);
    if (unsent) {
      const at = this.#outbox.findIndex((entry) => entry.id === id);
      if (at >= 0) this.#outbox.splice(at, 1);
    }
    pending.reject(new Error(unsent ? unsentText(cmd, limit) : timedOutText(cmd, limit)));
  }

  #settle(pending: Pending): Pending {
    if (pending.timer !== null) this.#timers.clearTimeout(pending.timer);
    return pending;
  }

  #open(): void {
    let socket: SocketLike;
    try {
      socket = this.#createSocket(this.#url);
    } catch {
      this.#scheduleRetry();
      return;
    }
    this.#socket = socket;
    let opened = false;
    socket.onopen = () => {
      if (this.#socket !== socket) return;
      opened = true;
      this.#retryMs = kFirstRetryMs;
      for (const [id, pending] of this.#queued) {
        if (pending.untilSent && pending.timer !== null) {
          this.#timers.clearTimeout(pending.timer);
          pending.timer = null;
        }
        this.#pending.set(id, pending);
      }
      this.#queued.clear();
      const entries = this.#outbox.splice(0);
      for (const entry of entries) socket.send(entry.frame);
      if (this.#wasOpen) this.#deliver({ event: kReconnectedEvent, payload: null });
      this.#wasOpen = true;
    };
    socket.onmessage = (message: { data: unknown }) => {
      if (this.#socket === socket) this.#receive(message.data);
    };
    socket.onclose = () => {
      if (this.#socket !== socket) return;
      this.#socket = null;
      // The core never answers a call of a connection that is gone; waiting would hang the caller.
      this.#failPending(this.#pending);
      if (opened) this.#scheduleRetry();
      else this.#checkThenRetry();
    };
    socket.onerror = () => {
      // A close event always follows; it does the work.
    };
  }

  #scheduleRetry(): void {
    if (this.#closed || this.#retryTimer !== null) return;
    const delay = this.#retryMs;
    this.#retryMs = Math.min(this.#retryMs * 2, kLastRetryMs);
    this.#retryTimer = this.#timers.setTimeout(() => {
      this.#retryTimer = null;
      if (!this.#closed) this.#open();
    }, delay);
  }

  // A connection failed before it opened: the core may be away (it restarts, or has quit), or a
  // new run of it may refuse the page's token. The next attempt waits for the check's answer.
  #checkThenRetry(): void {
    if (this.#closed) return;
    if (!this.#checkRefusal) return this.#scheduleRetry();
    let answer: Promise<boolean>;
    try {
      answer = Promise.resolve(this.#checkRefusal());
    } catch {
      answer = Promise.resolve(false);
    }
    answer
      .catch(() => false)
      .then((refused) => {
        if (this.#closed || this.#socket !== null) return;
        if (refused === true) this.#refuse();
        else this.#scheduleRetry();
      });
  }

  // The core refused the page's token: no attempt will ever succeed. Every call waiting fails, as
  // every later one does, with a text that says what to do.
  #refuse(): void {
    this.#refused = true;
    this.close();
    this.#deliver({ event: kRefusedEvent, payload: kPageRefused });
  }

  #failPending(map: Map<number, Pending>): void {
    const waiting = [...map.values()];
    map.clear();
    const text = this.#endText();
    for (const pending of waiting) this.#settle(pending).reject(new Error(text));
  }

  #receive(data: unknown): void {
    if (typeof data !== 'string') return;
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof frame !== 'object' || frame === null) return;
    const f = frame as Record<string, unknown>;
    if (f.type === 'reply' && typeof f.id === 'number') {
      const waiting = this.#pending.get(f.id);
      if (!waiting) return;
      this.#pending.delete(f.id);
      const pending = this.#settle(waiting);
      if (f.ok === true) pending.resolve(f.value ?? null);
      else
        pending.reject(
          coreError(
            typeof f.error === 'string' ? f.error : String(f.error),
            typeof f.kind === 'string' ? f.kind : null,
          ),
        );
    } else if (f.type === 'event' && typeof f.event === 'string') {
      this.#deliver({ event: f.event, payload: f.payload ?? null });
    }
  }

  #deliver(event: LumoEvent): void {
    const set = this.#handlers.get(event.event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(event);
      } catch (error) {
        // One failing handler must not keep the others from the event; the page's error
        // reporting still sees the failure.
        reportLater(error);
      }
    }
  }
}

function reportLater(error: unknown): void {
  if (typeof globalThis.reportError === 'function') globalThis.reportError(error);
  else
    setTimeout(() => {
      throw error;
    }, 0);
}
