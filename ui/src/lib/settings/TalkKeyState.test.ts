// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { kTalkKeyOptions } from '../input/talkKey';
import { recordingHelp, TalkKeyState, waitLabel } from './TalkKeyState.svelte';

afterEach(() => useBridge(null));

const settle = () => new Promise((r) => setTimeout(r, 0));

function setUp(
  record: (keys: number[]) => unknown = (keys) => ({ key: `keys:${keys.join('+')}`, label: 'Recorded', wait_ms: 700 }),
) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const { client, socket } = fakeCore((cmd, args) => {
    if (cmd === 'analytics_cmd_failed') return null;
    calls.push({ cmd, args });
    if (cmd === 'talk_key_record') return record(args.keys as number[]);
    if (cmd === 'talk_key_get') return { key: 'rctrl', label: 'Right Ctrl', wait_ms: 500 };
    if (cmd === 'fn_key_status')
      return { key_label: 'Right Ctrl', enabled: true, trusted: true, armed: true, system_conflict: false };
    return null;
  });
  useBridge(client);
  const talk = new TalkKeyState('Super');
  const detach = talk.attach(window);
  const key = (type: 'keydown' | 'keyup', code: string, key = '') => {
    const event = new KeyboardEvent(type, { code, key, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    return event;
  };
  const recordingCalls = () => calls.filter((c) => c.cmd === 'talk_key_recording').map((c) => c.args.on);
  return { talk, detach, key, calls, recordingCalls, socket };
}

describe('recording the talk key', () => {
  it('records the largest chord pressed and ends the recording once the core has it', async () => {
    const t = setUp();
    await t.talk.startRecording();
    expect([t.talk.recording, t.recordingCalls()]).toEqual([true, [true]]);
    const first = t.key('keydown', 'ControlLeft', 'Control');
    expect(first.defaultPrevented).toBe(true);
    t.key('keydown', 'MetaLeft', 'Meta');
    // A key without a virtual-key code is taken but not recorded.
    t.key('keydown', 'Fn', 'Fn');
    t.key('keyup', 'MetaLeft', 'Meta');
    t.key('keyup', 'ControlLeft', 'Control');
    await settle();
    await settle();
    expect(t.calls.find((c) => c.cmd === 'talk_key_record')?.args).toEqual({ keys: [162, 91] });
    expect(t.talk.key).toBe('keys:162+91');
    expect(t.talk.label).toBe('Recorded');
    expect(t.talk.waitMs).toBe(700);
    expect([t.talk.recording, t.recordingCalls()]).toEqual([false, [true, false]]);
    // Not recording, keys reach the rest of the page.
    expect(t.key('keydown', 'KeyA', 'a').defaultPrevented).toBe(false);
    t.detach();
  });

  it('shows the refusal and leaves the key as it was', async () => {
    const t = setUp(() => {
      throw new Error('Error: A letter key cannot be the talk key.');
    });
    await t.talk.startRecording();
    t.key('keydown', 'KeyA', 'a');
    t.key('keyup', 'KeyA', 'a');
    await settle();
    await settle();
    expect(t.talk.recordError).toBe('A letter key cannot be the talk key.');
    expect([t.talk.key, t.talk.recording, t.recordingCalls()]).toEqual(['rctrl', false, [true, false]]);
    // The next recording starts without the old message.
    await t.talk.startRecording();
    expect(t.talk.recordError).toBe('');
    t.detach();
  });

  it.each([
    ['Escape', (t: ReturnType<typeof setUp>) => t.key('keydown', 'Escape', 'Escape')],
    ['the window losing focus', () => window.dispatchEvent(new Event('blur'))],
    ['the page closing', (t: ReturnType<typeof setUp>) => t.detach()],
    ['a press on the key button', (t: ReturnType<typeof setUp>) => t.talk.pressKey()],
  ])('%s ends the recording without a change', async (_, end) => {
    const t = setUp();
    await t.talk.startRecording();
    t.key('keydown', 'ControlRight', 'Control');
    end(t);
    await settle();
    expect([t.talk.recording, t.talk.key, t.recordingCalls()]).toEqual([false, 'rctrl', [true, false]]);
    // The key let go after the end records nothing.
    t.key('keyup', 'ControlRight', 'Control');
    await settle();
    expect(t.calls.some((c) => c.cmd === 'talk_key_record')).toBe(false);
    t.detach();
    await settle();
    expect(t.recordingCalls()).toEqual([true, false]);
  });
});

describe('the talk key rows', () => {
  it('saves a picked option and reads the key and its status again', async () => {
    const t = setUp();
    t.talk.menuOpen = true;
    await t.talk.pick('ralt');
    expect(t.talk.menuOpen).toBe(false);
    expect(t.calls.map((c) => c.cmd)).toEqual(['lumo_config_set', 'talk_key_get', 'fn_key_status']);
    expect(t.calls[0]!.args).toEqual({ key: 'talk_key', value: 'ralt' });
    expect(t.talk.enabled).toBe(true);
    // The logo key's option and the recording's help name it as the system does.
    expect(kTalkKeyOptions.map((o) => t.talk.optionLabel(o))).toContain('Ctrl+Super');
    expect(recordingHelp('Super')).toContain('Ctrl+Super, Shift+Super, Alt+Super, or Ctrl');
    expect(recordingHelp('Super')).not.toMatch(/\bWin\b/);
    t.detach();
  });

  it('closes the menu on Escape without passing the key on, and on the change event reloads the status', async () => {
    const t = setUp();
    t.talk.menuOpen = true;
    expect(t.key('keydown', 'Escape', 'Escape').defaultPrevented).toBe(true);
    expect(t.talk.menuOpen).toBe(false);
    expect(t.key('keydown', 'Escape', 'Escape').defaultPrevented).toBe(false);
    await settle();
    t.socket.receive({ type: 'event', event: 'lumo://fn-key-changed', payload: null });
    await settle();
    expect(t.calls.map((c) => c.cmd)).toEqual(['fn_key_status']);
    t.detach();
  });

  it('holds the wait to 0.2–2 s and saves it', async () => {
    const t = setUp();
    t.talk.setWait(2600);
    expect(waitLabel(t.talk.waitMs)).toBe('2.0 s');
    t.talk.setWait(349.6);
    expect(waitLabel(t.talk.waitMs)).toBe('0.4 s');
    await settle();
    expect(t.calls.map((c) => c.args.value)).toEqual([2000, 350]);
    t.detach();
  });
});
