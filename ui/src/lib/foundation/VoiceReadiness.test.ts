import { afterEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { kLongestPollMs, kPollMs, nextPollDelay, readReadiness, VoiceReadiness } from './VoiceReadiness.svelte';

afterEach(() => useBridge(null));

describe('voice readiness', () => {
  it.each([
    { live: false, muted: false, ready: 'off' },
    { live: true, muted: true, ready: 'muted' },
    { live: true, muted: false, ready: 'on' },
    { live: true, muted: 'fails', ready: 'off' },
  ])('live $live and muted $muted read $ready', async ({ live, muted, ready }) => {
    const { client } = fakeCore((cmd) => {
      if (cmd === 'voice_status') return { live, down: false, router: false, focused: null, connected: [], talk: null };
      if (cmd === 'mic_muted') {
        if (muted === 'fails') throw new Error('no voice');
        return muted;
      }
      return null;
    });
    useBridge(client);
    expect(await readReadiness()).toBe(ready);
  });

  it('follows the voice events and drops an answer overtaken by a newer one', async () => {
    let live = false;
    const { client, socket } = fakeCore((cmd) => (cmd === 'voice_status' ? { live } : false));
    useBridge(client);
    const readiness = new VoiceReadiness();
    const stop = readiness.start();
    await new Promise((r) => setTimeout(r, 0));
    expect(readiness.ready).toBe('off');
    live = true;
    socket.receive({ type: 'event', event: 'lumo://voice-state', payload: null });
    await new Promise((r) => setTimeout(r, 0));
    expect(readiness.ready).toBe('on');

    const older = readiness.refresh();
    live = false;
    const newer = readiness.refresh();
    live = true;
    await Promise.all([older, newer]);
    expect(readiness.ready).toBe('on');
    stop();
  });
});

describe('voice readiness polling', () => {
  it('backs off while voice_status keeps failing and polls at its pace again once it answers', async () => {
    vi.useFakeTimers();
    try {
      let answers = false;
      let calls = 0;
      const { client } = fakeCore((cmd) => {
        if (cmd !== 'voice_status') return false;
        calls++;
        if (!answers) throw new Error('Command voice_status not found');
        return { live: false };
      });
      useBridge(client);
      const readiness = new VoiceReadiness();
      const stop = readiness.start();
      // A minute of failures: reads at 0, 6, 18, 42 s (waits of 6, 12, 24 s after each
      // failure), not twenty at the 3-second pace.
      await vi.advanceTimersByTimeAsync(60_000);
      expect(calls).toBe(4);
      // Later waits stay at the longest.
      expect(nextPollDelay(10)).toBe(kLongestPollMs);
      answers = true;
      await vi.advanceTimersByTimeAsync(kLongestPollMs);
      const afterSuccess = calls;
      await vi.advanceTimersByTimeAsync(3 * kPollMs);
      expect(calls - afterSuccess).toBe(3);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
