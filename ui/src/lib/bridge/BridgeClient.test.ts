import { describe, expect, it, vi } from 'vitest';
import {
  kCallTimeLimitMs,
  kConnectionLost,
  kPageRefused,
  kReconnectedEvent,
  kRefusedEvent,
  timedOutText,
} from './BridgeClient';
import { fakeClient } from '../../test/FakeSocket';
import { coreErrorKind } from '../foundation/errors';

describe('BridgeClient', () => {
  it('sends invoke frames with fresh ids and settles each call by its own reply', async () => {
    const { client, latest } = fakeClient();
    const socket = latest();
    socket.open();
    const first = client.invoke('js_log', { line: 'one' });
    const second = client.invoke('lumo_config_get');
    expect(socket.sent).toEqual([
      { type: 'invoke', id: 1, cmd: 'js_log', args: { line: 'one' } },
      { type: 'invoke', id: 2, cmd: 'lumo_config_get', args: {} },
    ]);
    // Replies may come in any order; an unknown id and broken frames are ignored.
    socket.receive({ type: 'reply', id: 2, ok: false, error: 'Error: no settings' });
    socket.receive({ type: 'reply', id: 99, ok: true, value: 1 });
    socket.receive('not json');
    socket.receive({ type: 'reply', id: 1, ok: true });
    await expect(first).resolves.toBeNull();
    await expect(second).rejects.toThrow(new Error('Error: no settings'));
  });

  it('rejects with the kind the core names beside its error, and none when it names none', async () => {
    const { client, latest } = fakeClient();
    const socket = latest();
    socket.open();
    const kinded = client.invoke('github_clone', { repo: 'o/r', parent: '/x' }).catch((e: unknown) => e);
    const plain = client.invoke('github_clone', { repo: 'o/r', parent: '/x' }).catch((e: unknown) => e);
    socket.receive({ type: 'reply', id: 1, ok: false, error: '/x/r already exists', kind: 'already_exists' });
    socket.receive({ type: 'reply', id: 2, ok: false, error: 'the disk is full' });
    const [withKind, without] = await Promise.all([kinded, plain]);
    expect(withKind).toBeInstanceOf(Error);
    expect((withKind as Error).message).toBe('/x/r already exists');
    expect((withKind as Error).name).toBe('Error');
    expect(coreErrorKind(withKind)).toBe('already_exists');
    expect((without as Error).message).toBe('the disk is full');
    expect(coreErrorKind(without)).toBeNull();
  });

  it('holds frames until the socket opens, then sends them in order', async () => {
    const { client, latest } = fakeClient();
    const socket = latest();
    const call = client.invoke('js_log', { line: 'early' });
    client.emit('lumo://x', { a: 1 });
    expect(socket.sent).toEqual([]);
    socket.open();
    expect(socket.sent.map((f) => f.type)).toEqual(['invoke', 'emit']);
    expect(socket.sent[1]).toEqual({ type: 'emit', event: 'lumo://x', payload: { a: 1 } });
    socket.receive({ type: 'reply', id: 1, ok: true, value: 'done' });
    await expect(call).resolves.toBe('done');
  });

  it('delivers events to every handler of the name until each unsubscribes', () => {
    const { client, latest } = fakeClient();
    const socket = latest();
    socket.open();
    const seen: string[] = [];
    const offA = client.listen<number>('lumo://tick', (e) => seen.push(`a${e.payload}`));
    client.listen<number>('lumo://tick', (e) => seen.push(`b${e.payload}`));
    client.listen('lumo://other', () => seen.push('other'));
    socket.receive({ type: 'event', event: 'lumo://tick', payload: 1 });
    offA();
    socket.receive({ type: 'event', event: 'lumo://tick', payload: 2 });
    expect(seen).toEqual(['a1', 'b1', 'b2']);
  });

  it('keeps delivering to the other handlers when one throws', () => {
    const reported = vi.fn();
    vi.stubGlobal('reportError', reported);
    try {
      const { client, latest } = fakeClient();
      latest().open();
      const seen: number[] = [];
      client.listen('lumo://e', () => {
        throw new Error('view bug');
      });
      client.listen<number>('lumo://e', (e) => seen.push(e.payload));
      latest().receive({ type: 'event', event: 'lumo://e', payload: 7 });
      expect(seen).toEqual([7]);
      expect(reported).toHaveBeenCalledWith(new Error('view bug'));
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('rejects sent calls when the connection drops and reconnects with growing delays', async () => {
    vi.useFakeTimers();
    try {
      const { client, sockets, latest } = fakeClient();
      latest().open();
      const inFlight = client.invoke('js_log', { line: 'lost' });
      latest().drop();
      await expect(inFlight).rejects.toThrow(kConnectionLost);

      // A call made while disconnected waits for the next connection instead of failing.
      const later = client.invoke('js_log', { line: 'later' });
      vi.advanceTimersByTime(249);
      expect(sockets).toHaveLength(1);
      vi.advanceTimersByTime(1);
      expect(sockets).toHaveLength(2);
      latest().drop();
      vi.advanceTimersByTime(499);
      expect(sockets).toHaveLength(2);
      vi.advanceTimersByTime(1);
      expect(sockets).toHaveLength(3);

      latest().open();
      expect(latest().sent).toEqual([{ type: 'invoke', id: 2, cmd: 'js_log', args: { line: 'later' } }]);
      latest().receive({ type: 'reply', id: 2, ok: true, value: null });
      await expect(later).resolves.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('tells its handlers when the connection opens again after a drop, never at the first open', () => {
    vi.useFakeTimers();
    try {
      const { client, latest } = fakeClient();
      const seen: unknown[] = [];
      client.listen(kReconnectedEvent, (e) => seen.push(e.payload));
      latest().open();
      expect(seen).toEqual([]);
      latest().drop();
      vi.advanceTimersByTime(250);
      latest().drop();
      vi.advanceTimersByTime(500);
      expect(seen).toEqual([]);
      latest().open();
      expect(seen).toEqual([null]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('once a new run of the core refuses the token, fails the waiting and every new call at once and stops trying', async () => {
    vi.useFakeTimers();
    try {
      let refused = false;
      const checks: boolean[] = [];
      const { client, sockets, latest } = fakeClient(undefined, async () => {
        checks.push(refused);
        return refused;
      });
      const events: unknown[] = [];
      client.listen(kRefusedEvent, (e) => events.push(e.payload));
      latest().open();
      // The core quits: the call it had is lost; calls made meanwhile wait for the next connection,
      // one of them without a time limit (as a chat's message).
      const inFlight = client.invoke('js_log', { line: 'lost' });
      latest().drop();
      await expect(inFlight).rejects.toThrow(kConnectionLost);
      expect(checks).toEqual([]);
      const patient = client.invoke('chat_send', { text: 'hi' }, { timeLimitMs: null }).catch((e: Error) => e);
      const timed = client.invoke('voice_status').catch((e: Error) => e);
      // While it is away the check can't tell anything, and the client keeps trying.
      vi.advanceTimersByTime(250);
      latest().drop();
      await vi.advanceTimersByTimeAsync(0);
      expect(checks).toEqual([false]);
      // Its next run answers with a token of its own.
      refused = true;
      await vi.advanceTimersByTimeAsync(500);
      expect(sockets).toHaveLength(3);
      latest().drop();
      await vi.advanceTimersByTimeAsync(0);
      expect(await patient).toEqual(new Error(kPageRefused));
      expect(await timed).toEqual(new Error(kPageRefused));
      await expect(client.invoke('js_log', { line: 'later' })).rejects.toThrow(kPageRefused);
      expect(client.refused).toBe(true);
      expect(events).toEqual([kPageRefused]);
      const late: string[] = [];
      client.onRefused((text) => late.push(text));
      expect(late).toEqual([kPageRefused]);
      await vi.advanceTimersByTimeAsync(10 * kCallTimeLimitMs);
      expect(sockets).toHaveLength(3);
      expect(checks).toEqual([false, true]);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['answers that the token is not refused', async () => false],
    ['cannot reach the core', () => Promise.reject(new TypeError('Failed to fetch'))],
    [
      'throws',
      (): Promise<boolean> => {
        throw new Error('no fetch');
      },
    ],
  ])('keeps trying while the check %s, and sends the waiting call once a connection opens', async (_, check) => {
    vi.useFakeTimers();
    try {
      const { client, sockets, latest } = fakeClient(undefined, check);
      const waiting = client.invoke('chat_send', { text: 'hi' }, { timeLimitMs: null });
      for (const delay of [250, 500, 1000, 2000, 4000, 5000, 5000]) {
        latest().drop();
        await vi.advanceTimersByTimeAsync(delay);
      }
      expect(sockets).toHaveLength(8);
      latest().open();
      expect(latest().sent).toEqual([{ type: 'invoke', id: 1, cmd: 'chat_send', args: { text: 'hi' } }]);
      latest().receive({ type: 'reply', id: 1, ok: true, value: null });
      await expect(waiting).resolves.toBeNull();
      expect(client.refused).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('after close, rejects waiting and new calls and never reconnects', async () => {
    vi.useFakeTimers();
    try {
      const { client, sockets } = fakeClient();
      const waiting = client.invoke('js_log', { line: 'x' });
      client.close();
      await expect(waiting).rejects.toThrow(kConnectionLost);
      await expect(client.invoke('js_log', { line: 'y' })).rejects.toThrow(kConnectionLost);
      vi.advanceTimersByTime(60_000);
      expect(sockets).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('gives up on a call after its time limit, and a reply that comes later changes nothing', async () => {
    vi.useFakeTimers();
    try {
      const { client, latest } = fakeClient();
      const socket = latest();
      socket.open();
      const slow = client.invoke('voice_status');
      const answered = client.invoke('js_log', { line: 'x' });
      const short = client.invoke('mic_muted', {}, { timeLimitMs: 1000 });
      const patient = client.invoke('plugin:dialog|message', { message: 'm' }, { timeLimitMs: null });
      socket.receive({ type: 'reply', id: 2, ok: true, value: 'in time' });
      await expect(answered).resolves.toBe('in time');

      vi.advanceTimersByTime(1000);
      await expect(short).rejects.toThrow(new Error('Lumo did not answer mic_muted within 1 second.'));
      vi.advanceTimersByTime(kCallTimeLimitMs - 1001);
      let settled = false;
      slow.then(
        () => (settled = true),
        () => (settled = true),
      );
      await Promise.resolve();
      expect(settled).toBe(false);
      vi.advanceTimersByTime(1);
      await expect(slow).rejects.toThrow(new Error(timedOutText('voice_status', kCallTimeLimitMs)));
      expect(timedOutText('voice_status', kCallTimeLimitMs)).toBe(
        'Lumo did not answer voice_status within 60 seconds.',
      );

      // Late replies are ignored; the call without a limit still waits and still gets its reply.
      socket.receive({ type: 'reply', id: 1, ok: true, value: 'late' });
      vi.advanceTimersByTime(10 * kCallTimeLimitMs);
      socket.receive({ type: 'reply', id: 4, ok: true, value: true });
      await expect(patient).resolves.toBe(true);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('gives a call without a time limit kCallTimeLimitMs to be sent, and no limit once it was sent', async () => {
    vi.useFakeTimers();
    try {
      const { client, latest } = fakeClient();
      const socket = latest();
      const stuck = client.invoke('chat_send', { text: 'lost' }, { timeLimitMs: null }).catch((e: Error) => e);
      vi.advanceTimersByTime(kCallTimeLimitMs - 1000);
      const patient = client.invoke('chat_send', { text: 'kept' }, { timeLimitMs: null });
      vi.advanceTimersByTime(1000);
      expect(await stuck).toEqual(
        new Error('Lumo could not be reached: chat_send waited 60 seconds for the connection.'),
      );
      socket.open();
      expect(socket.sent).toEqual([{ type: 'invoke', id: 2, cmd: 'chat_send', args: { text: 'kept' } }]);
      vi.advanceTimersByTime(10 * kCallTimeLimitMs);
      socket.receive({ type: 'reply', id: 2, ok: true, value: { mode: 'sent' } });
      await expect(patient).resolves.toEqual({ mode: 'sent' });
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('never sends a call that gave up while it waited for the connection, and says it was never sent', async () => {
    vi.useFakeTimers();
    try {
      const { client, latest } = fakeClient();
      const socket = latest();
      const gaveUp = client.invoke('js_log', { line: 'too late' }, { timeLimitMs: 500 });
      const kept = client.invoke('js_log', { line: 'kept' });
      vi.advanceTimersByTime(500);
      await expect(gaveUp).rejects.toThrow(
        new Error('Lumo could not be reached: js_log waited 0.5 seconds for the connection.'),
      );
      socket.open();
      expect(socket.sent).toEqual([{ type: 'invoke', id: 2, cmd: 'js_log', args: { line: 'kept' } }]);
      socket.receive({ type: 'reply', id: 2, ok: true, value: null });
      await expect(kept).resolves.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
