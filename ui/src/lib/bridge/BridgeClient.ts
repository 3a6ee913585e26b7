// The page's one connection to the core: a WebSocket carrying command calls, their replies and
// events, in the wire form the core's bridge speaks (one JSON object per text frame).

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
}

const kOpen = 1;
const kFirstRetryMs = 250;
const kLastRetryMs = 5000;

/** The text a call gets when the connection drops before its reply came. */
export const kConnectionLost = 'The connection to Lumo was lost before it answered.';

export class BridgeClient {
  readonly #url: string;
  readonly #createSocket: SocketFactory;
  readonly #timers: Timers;
  #socket: SocketLike | null = null;
  #nextId = 1;
  #retryMs = kFirstRetryMs;
  #retryTimer: unknown = null;
  #closed = false;
  // Frames written while the socket is not open yet; sent in order once it opens.
  readonly #outbox: string[] = [];
  // Calls that were sent and wait for their reply, by id.
  readonly #pending = new Map<number, Pending>();
  // Calls queued in the outbox, by id: they survive a reconnect, since the core never saw them.
  readonly #queued = new Map<number, Pending>();
  readonly #handlers = new Map<string, Set<EventHandler>>();

  constructor(url: string, createSocket: SocketFactory, timers: Timers = globalThis) {
    this.#url = url;
    this.#createSocket = createSocket;
    this.#timers = timers;
    this.#open();
  }

  /** Calls a core command; resolves with its reply value or rejects with the core's error text. */
  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    if (this.#closed) return Promise.reject(new Error(kConnectionLost));
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      const frame = JSON.stringify({ type: 'invoke', id, cmd, args });
      if (this.#isOpen()) {
        this.#pending.set(id, { resolve, reject });
        this.#socket!.send(frame);
      } else {
        this.#queued.set(id, { resolve, reject });
        this.#outbox.push(frame);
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

  /** Ends the connection for good; calls still waiting are rejected. */
  close(): void {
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

  #isOpen(): boolean {
    return this.#socket !== null && this.#socket.readyState === kOpen;
  }

  #send(frame: string): void {
    if (this.#isOpen()) this.#socket!.send(frame);
    else this.#outbox.push(frame);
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
    socket.onopen = () => {
      if (this.#socket !== socket) return;
      this.#retryMs = kFirstRetryMs;
      for (const [id, pending] of this.#queued) this.#pending.set(id, pending);
      this.#queued.clear();
      const frames = this.#outbox.splice(0);
      for (const frame of frames) socket.send(frame);
    };
    socket.onmessage = (message: { data: unknown }) => {
      if (this.#socket === socket) this.#receive(message.data);
    };
    socket.onclose = () => {
      if (this.#socket !== socket) return;
      this.#socket = null;
      // The core never answers a call of a connection that is gone; waiting would hang the caller.
      this.#failPending(this.#pending);
      this.#scheduleRetry();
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

  #failPending(map: Map<number, Pending>): void {
    const waiting = [...map.values()];
    map.clear();
    for (const pending of waiting) pending.reject(new Error(kConnectionLost));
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
      const pending = this.#pending.get(f.id);
      if (!pending) return;
      this.#pending.delete(f.id);
      if (f.ok === true) pending.resolve(f.value ?? null);
      else pending.reject(new Error(typeof f.error === 'string' ? f.error : String(f.error)));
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
