// A WebSocket stand-in for the bridge client's tests: it records the frames the page sends and
// lets a test open, answer and close the connection by hand, or answer calls like a small core.

import { BridgeClient, type RefusalCheck, type SocketLike } from '../lib/bridge/BridgeClient';
import { coreErrorKind } from '../lib/foundation/errors';

export class FakeSocket implements SocketLike {
  readyState = 0;
  onopen: ((event: never) => void) | null = null;
  onmessage: ((event: never) => void) | null = null;
  onclose: ((event: never) => void) | null = null;
  onerror: ((event: never) => void) | null = null;
  readonly sent: Record<string, unknown>[] = [];
  onSend: ((frame: Record<string, unknown>) => void) | null = null;

  constructor(readonly url: string) {}

  send(data: string): void {
    if (this.readyState !== 1) throw new Error('send on a socket that is not open');
    const frame = JSON.parse(data) as Record<string, unknown>;
    this.sent.push(frame);
    this.onSend?.(frame);
  }

  close(): void {
    this.drop();
  }

  open(): void {
    this.readyState = 1;
    (this.onopen as ((e: unknown) => void) | null)?.({});
  }

  receive(frame: unknown): void {
    const data = typeof frame === 'string' ? frame : JSON.stringify(frame);
    (this.onmessage as ((e: { data: unknown }) => void) | null)?.({ data });
  }

  drop(): void {
    if (this.readyState === 3) return;
    this.readyState = 3;
    (this.onclose as ((e: unknown) => void) | null)?.({});
  }
}

/** A client over fake sockets; `sockets` lists every socket it opened, the latest last. */
export function fakeClient(timers?: ConstructorParameters<typeof BridgeClient>[2], checkRefusal?: RefusalCheck) {
  const sockets: FakeSocket[] = [];
  const client = new BridgeClient(
    'ws://127.0.0.1:1/bridge?token=t&label=main',
    (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    timers,
    checkRefusal,
  );
  return { client, sockets, latest: () => sockets[sockets.length - 1]! };
}

export type CoreHandler = (cmd: string, args: Record<string, unknown>) => unknown;

/**
 * A client whose open socket answers each call through `handle`: its value is the reply, a thrown
 * error the core's error text (with its kind, for a `coreError`). Emitted events come back to the page as the core would send them.
 */
export function fakeCore(handle: CoreHandler) {
  const { client, latest } = fakeClient();
  const socket = latest();
  socket.onSend = (frame) => {
    if (frame.type === 'emit') {
      queueMicrotask(() => socket.receive({ type: 'event', event: frame.event, payload: frame.payload }));
      return;
    }
    const { id, cmd, args } = frame as { id: number; cmd: string; args: Record<string, unknown> };
    queueMicrotask(() => {
      try {
        socket.receive({ type: 'reply', id, ok: true, value: handle(cmd, args) ?? null });
      } catch (error) {
        const kind = coreErrorKind(error);
        socket.receive({ type: 'reply', id, ok: false, error: (error as Error).message, ...(kind ? { kind } : {}) });
      }
    });
  };
  socket.open();
  return { client, socket };
}
