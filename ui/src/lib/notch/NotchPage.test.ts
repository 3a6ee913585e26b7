// @vitest-environment happy-dom
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { NotchPage } from './NotchPage.svelte';

type Call = { cmd: string; args: Record<string, unknown> };

/** A core that answers the notch's commands from `answers` (a function throws the core's error). */
function core(answers: Record<string, unknown> = {}) {
  const calls: Call[] = [];
  const { client, socket } = fakeCore((cmd, args) => {
    calls.push({ cmd, args });
    const answer = answers[cmd];
    if (typeof answer === 'function') return (answer as (args: Record<string, unknown>) => unknown)(args);
    if (cmd in answers) return answer;
    throw new Error(`Command ${cmd} not found`);
  });
  useBridge(client);
  const event = (name: string, payload: unknown) => socket.receive({ type: 'event', event: name, payload });
  const emitted = (name: string) =>
    socket.sent.filter((frame) => frame.type === 'emit' && frame.event === name).map((frame) => frame.payload);
  const named = (cmd: string) => calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  return { calls, event, emitted, named };
}

async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
  await vi.advanceTimersByTimeAsync(0);
}

const kSignedOut = {
  lumo_config_get: { notch_shape: 'notch' },
  last_state_restore: { folder: '/work/shop', sid: null, hub: false, voice: true, muted: false, silent: false },
  lumo_set_active: null,
  lumo_account_status: { signed_in: false },
  gemini_stop: null,
  mic_muted: false,
  gemini_silent: false,
  onboarding_done: true,
  lumo_active: null,
  session_active: null,
  mic_status: { key: false, hearing: false, level: 0 },
  mic_meter_start: true,
  mic_meter_stop: null,
  open_aux_window: null,
  analytics_track: null,
  analytics_cmd_failed: null,
};

let page: NotchPage | null = null;
let stop: (() => void) | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  stop?.();
  stop = page = null;
  useBridge(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function startPage(active = true): NotchPage {
  page = new NotchPage(active);
  stop = page.start();
  return page;
}

describe('the main window at load', () => {
  it('brings the project back, says to sign in, and keeps drawing when the notch commands are missing', async () => {
    const { named } = core(kSignedOut);
    const notch = startPage();
    await settle();
    expect(notch.folder).toBe('/work/shop');
    expect(notch.label).toBe('shop');
    expect(notch.stopReason).toBe('signed_out');
    expect(named('gemini_stop')).toHaveLength(1);
    expect(notch.speech.notice).toMatchObject({ text: 'Sign in to use voice.', sticky: true });
    // Neither placement nor the bubble exist in this core: the bar says so and keeps its defaults.
    expect(notch.placeState).toBe('none');
    expect(notch.win).toEqual({ w: 300, h: 520 });
    expect(named('notch_win_place')).toEqual([
      { want: { edge: 'top', pos: 0.5, w: 300, h: 520, monitor: null, monitor_rect: null } },
    ]);
    expect(named('bubble_set')).toEqual([
      { content: { turn: null, body: { kind: 'notice', notice: 'Sign in to use voice.', min: 222 } } },
    ]);
    expect(named('notch_win_areas').at(-1)).toEqual({
      hover: [[70, 0, 160, 26]],
      hit: [[70, 0, 160, 26]],
      shown: [[70, 0, 160, 26]],
    });
    // The heartbeat, every second, whether or not the core knows it.
    await settle(2000);
    expect(named('notch_win_alive').length).toBeGreaterThanOrEqual(2);
    // A click on the notice opens the account settings.
    notch.bubbleClicked();
    await settle();
    expect(named('open_aux_window')).toEqual([{ kind: 'settings:account' }]);
    expect(notch.speech.notice).toBeNull();
  });

  it('is setting up (the notch shape, "Setting up") before onboarding, until it is done', async () => {
    const { event } = core({ ...kSignedOut, last_state_restore: null, onboarding_done: false, lumo_config_get: {} });
    const notch = startPage();
    await settle();
    expect([notch.settingUp, notch.shape, notch.label]).toEqual([true, 'notch', 'Setting up']);
    event('lumo://onboarding-done', null);
    await settle();
    expect([notch.settingUp, notch.shape, notch.label]).toEqual([false, 'line', 'Choose a chat']);
  });

  it('starts the voice when signed in, and labels the chat by its workspace', async () => {
    const { named } = core({
      ...kSignedOut,
      lumo_account_status: { signed_in: true },
      gemini_start: null,
      session_active: { id: 's1', folder: '/work/shop', workspace_id: 'w1' },
      workspaces_list: [{ id: 'w1', name: 'login-fix', branch: 'login-fix' }],
    });
    const notch = startPage();
    await settle();
    expect(named('gemini_start')).toEqual([{ folder: '/work/shop', device: null }]);
    expect([notch.voiceLive, notch.voiceOn, notch.label]).toEqual([true, true, 'shop · login-fix']);
    expect(notch.speech.notice).toBeNull();
  });

  it('loaded again once the run has restored its state, shows the active project and chat without starting the voice', async () => {
    const { named } = core({
      ...kSignedOut,
      last_state_restore: null,
      lumo_active: '/work/shop',
      session_active: { id: 's1', folder: '/work/shop', workspace_id: 'w1' },
      workspaces_list: [{ id: 'w1', name: 'login-fix', branch: 'login-fix' }],
    });
    const notch = startPage();
    await settle();
    expect([notch.folder, notch.label, notch.settingUp]).toEqual(['/work/shop', 'shop · login-fix', false]);
    expect(named('gemini_start')).toEqual([]);
  });

  it("tells the backend's urgent message, whatever else its answer of messages holds", async () => {
    core({
      ...kSignedOut,
      lumo_account_status: { signed_in: true },
      gemini_start: null,
      lumo_messages: {
        messages: [
          null,
          { id: 'x', urgent: true, title: 'No id' },
          { id: 2, urgent: true, title: 'Outage', body: 'Voice is down.' },
        ],
      },
    });
    const notch = startPage();
    await settle();
    expect(notch.speech.notice).toMatchObject({ text: 'Outage — Voice is down.', sticky: true });
  });

  it('beats and polls the level only while the page shows, and polls only while the microphone is open', async () => {
    const { event, named } = core(kSignedOut);
    let hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    const showing = (shown: boolean) => {
      hidden = !shown;
      document.dispatchEvent(new Event('visibilitychange'));
    };
    const counts = () => [named('notch_win_alive').length, named('mic_status').length];
    try {
      startPage();
      await settle(1000);
      // The meter listens (a folder, not muted): the level is polled.
      expect(named('mic_status').length).toBeGreaterThan(20);
      // Muted while the voice is not live, the microphone is closed.
      event('lumo://mute-changed', true);
      await settle();
      const polled = named('mic_status').length;
      await settle(1000);
      expect(named('mic_status')).toHaveLength(polled);
      event('lumo://mute-changed', false);
      showing(false);
      await settle();
      const before = counts();
      await settle(3000);
      expect(counts()).toEqual(before);
      // Shown again, the heartbeat comes at once: the core's areas lapsed meanwhile.
      showing(true);
      await settle();
      expect(named('notch_win_alive')).toHaveLength(before[0]! + 1);
      await settle(100);
      expect(named('mic_status').length).toBeGreaterThan(before[1]!);
    } finally {
      delete (document as { hidden?: boolean }).hidden;
    }
  });

  it('a window that is not `main` draws the bar and calls nothing', async () => {
    const { calls } = core(kSignedOut);
    const other = startPage(false);
    await settle(3000);
    expect(calls).toEqual([]);
    expect(other.label).toBe('Choose a chat');
  });
});

describe('the main window’s events', () => {
  it('shows the voice’s state, tells the other windows, and hears through mute while the talk key is held', async () => {
    let status = { key: false, hearing: false, level: 0 };
    // The live voice: the talk key opens the microphone through mute.
    const { event, emitted } = core({
      ...kSignedOut,
      lumo_account_status: { signed_in: true },
      gemini_start: null,
      mic_status: () => status,
    });
    const notch = startPage();
    await settle();
    event('lumo://voice-state', 'speaking');
    await settle();
    expect(notch.waveState).toBe('speaking');
    expect(emitted('lumo://wave')).toEqual(['speaking']);
    event('lumo://wave-ask', null);
    await settle();
    expect(emitted('lumo://wave')).toEqual(['speaking', 'speaking']);
    event('lumo://voice-state', 'idle');
    event('lumo://mute-changed', true);
    status = { key: true, hearing: true, level: 0.1 };
    await settle(100);
    expect([notch.waveState, notch.mutedLook]).toEqual(['listening', false]);
    expect(notch.energy).toBeGreaterThan(0);
    status = { key: false, hearing: true, level: 0.1 };
    await settle(100);
    expect([notch.waveState, notch.mutedLook, notch.energy]).toEqual(['idle', true, 0]);
  });

  it('opens the drawer on the core’s hover and reports the larger areas; a handle moved is saved and placed', async () => {
    const { event, named } = core({
      ...kSignedOut,
      lumo_config_get: { notch_shape: 'handle' },
      notch_handle_save: null,
    });
    const notch = startPage();
    await settle();
    expect(notch.shape).toBe('handle');
    event('notch://hover', true);
    await settle(400);
    expect(notch.native).toBe(true);
    expect(notch.bar.open).toBe(true);
    expect(named('notch_win_areas').at(-1)).toMatchObject({ hit: [notch.rects.drawer] });
    event('notch://hover', false);
    await settle(800);

    // Press on the handle (left edge, anchor 150) and drag it to the right of a 1920 by 1080 screen.
    event('notch://input', { kind: 'down', button: 1, x: 3, y: 150, delta: 0 });
    event('notch://pointer', {
      x: 3,
      y: 175,
      sx: 1900,
      sy: 540,
      sw: 1920,
      sh: 1080,
      mon: 'DP-1',
      mr: { x: 0, y: 0, w: 1920, h: 1080 },
    });
    event('notch://input', { kind: 'up', button: 1, x: 3, y: 175, delta: 0 });
    await settle();
    const saved = { edge: 'right', pos: 0.5, monitor: 'DP-1', monitorRect: { x: 0, y: 0, w: 1920, h: 1080 } };
    expect(named('notch_handle_save')).toEqual([saved]);
    expect(named('notch_win_place').at(-1)).toEqual({
      want: {
        edge: 'right',
        pos: 0.5,
        w: 300,
        h: 520,
        monitor: 'DP-1',
        monitor_rect: { x: 0, y: 0, w: 1920, h: 1080 },
      },
    });
    expect(notch.edge).toBe('right');
  });

  it('follows the agents and the placement the core announces', async () => {
    const { event } = core(kSignedOut);
    const notch = startPage();
    await settle();
    event('lumo://session-event', { sid: 's1', event: { kind: 'tool', seq: 1 } });
    await settle();
    expect(notch.agents.look).toBe('working');
    event('lumo://attention', { fold: '/work/shop', sid: 's2', need: true });
    await settle();
    expect(notch.agents.look).toBe('needs');
    event('notch://placed', { anchor: 80, w: 300, h: 520, edge: 'top', monitor: 'DP-1', scale: 1 });
    await settle();
    expect([notch.placeState, notch.rects.rest]).toEqual(['placed', [0, 0, 160, 26]]);
  });
});
