import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { kRecheckMs, kSilentHintMs, OnboardingMic } from './OnboardingMic.svelte';

type Reply = Record<string, unknown>;

// A core with a microphone whose permission answer and level the test sets; every call and
// emitted event is recorded in order.
function micCore(permission: () => Reply, level: () => number) {
  const calls: string[] = [];
  const { client, socket } = fakeCore((cmd) => {
    calls.push(cmd);
    if (cmd === 'permission_status') return permission();
    if (cmd === 'mic_meter_start') return true;
    if (cmd === 'mic_level') return level();
    return null;
  });
  const sent: unknown[] = [];
  const onSend = socket.onSend!;
  socket.onSend = (frame) => {
    if ((frame as { type: string }).type === 'emit') sent.push((frame as { payload: unknown }).payload);
    onSend(frame);
  };
  useBridge(client);
  return { calls, sent };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  useBridge(null);
});

describe('the onboarding microphone check', () => {
  it('opens the microphone once, hears the user, and releases it when the step ends', async () => {
    let level = 0;
    const core = micCore(
      () => ({ granted: true, device: true, devices: 1 }),
      () => level,
    );
    const mic = new OnboardingMic();
    let heard = 0;
    mic.start({ onHeard: () => heard++ });
    await flush();
    expect(mic.verdict.kind).toBe('ok');
    expect(core.sent).toEqual([{ on: true }]);

    // Silence: the check runs again every 1.5 s, but an unchanged answer keeps the meter open.
    await vi.advanceTimersByTimeAsync(kRecheckMs * 2 + 100);
    expect(core.calls.filter((c) => c === 'mic_meter_start')).toHaveLength(1);
    expect(core.calls.filter((c) => c === 'permission_status').length).toBeGreaterThanOrEqual(3);
    expect(mic.heard).toBe(false);
    await vi.advanceTimersByTimeAsync(kSilentHintMs);
    expect(mic.silentLong).toBe(true);

    level = 0.2;
    await vi.advanceTimersByTimeAsync(200);
    expect(mic.heard).toBe(true);
    expect(heard).toBe(1);

    mic.stop();
    await flush();
    expect(core.calls.at(-1)).toBe('mic_meter_stop');
    expect(core.sent).toEqual([{ on: true }, { on: false }]);
    const after = core.calls.length;
    await vi.advanceTimersByTimeAsync(kRecheckMs * 2);
    expect(core.calls.length).toBe(after);
  });

  it('does not open a microphone that is off, and drops the answers of an ended generation', async () => {
    let granted = false;
    const core = micCore(
      () => ({ granted, blocked_by: 'device', device: true }),
      () => 0,
    );
    const mic = new OnboardingMic();
    mic.start();
    await flush();
    expect(mic.verdict).toMatchObject({ kind: 'blocked', main: 'without' });
    expect(core.calls).not.toContain('mic_meter_start');

    // Access turned on while the step shows: the next check opens the microphone.
    granted = true;
    await vi.advanceTimersByTimeAsync(kRecheckMs + 100);
    expect(mic.verdict.kind).toBe('ok');
    expect(core.calls).toContain('mic_meter_start');

    // A check still on its way when the step ends changes nothing.
    const pending = mic.check(true);
    mic.stop();
    granted = false;
    await pending;
    expect(mic.status?.granted).toBe(true);
  });

  it('reads a failed check as unknown, with the way on without a microphone', async () => {
    const { client } = fakeCore((cmd) => {
      if (cmd === 'permission_status') throw new Error('no sound server');
      return null;
    });
    useBridge(client);
    const mic = new OnboardingMic();
    mic.start();
    await flush();
    expect(mic.verdict).toMatchObject({ kind: 'unknown', main: 'retry', without: true });
    mic.stop();
  });
});
