// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { hotkeyConflict, hotkeysFromSettings } from './hotkeys';
import { ShortcutsState } from './ShortcutsState.svelte';

afterEach(() => useBridge(null));

const settle = () => new Promise((r) => setTimeout(r, 0));

type Mods = { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean };
function press(state: ShortcutsState, key: string, code: string, mods: Mods = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', {
    key,
    code,
    ctrlKey: !!mods.ctrl,
    altKey: !!mods.alt,
    shiftKey: !!mods.shift,
    metaKey: !!mods.meta,
    cancelable: true,
  });
  state.onKeyDown(event);
  return event;
}
const all = { ctrl: true, alt: true, shift: true };

function setUp(setHotkey: (args: Record<string, unknown>) => unknown = () => null) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const { client } = fakeCore((cmd, args) => {
    calls.push({ cmd, args });
    if (cmd === 'lumo_config_get') return { progress_hotkey: 'Ctrl+Alt+P', screenshot_all_displays: true };
    if (cmd === 'talk_key_get') return { key: 'ralt', label: 'Right Alt', wait_ms: 500 };
    if (cmd === 'set_hotkey') return setHotkey(args);
    return null;
  });
  useBridge(client);
  return { state: new ShortcutsState('Super'), calls: () => calls.filter((c) => c.cmd === 'set_hotkey') };
}

describe('the Shortcuts page', () => {
  it('shows stored hotkeys over the defaults and the talk key read from the core', async () => {
    const { state } = setUp();
    await state.load();
    expect(state.hotkeys.progress_hotkey).toBe('Ctrl+Alt+P');
    expect(state.hotkeys.next_session_hotkey).toBe('CmdOrCtrl+Alt+Shift+]');
    expect(state.allDisplays).toBe(true);
    expect(state.talkKeyName).toBe('Right Alt');
    // A stored value that is not text keeps the default.
    expect(hotkeysFromSettings({ screenshot_hotkey: 9 }).screenshot_hotkey).toBe('CmdOrCtrl+Alt+Shift+9');
  });

  it('refuses a hotkey another one has and keeps recording', async () => {
    const { state, calls } = setUp();
    state.toggle('prev_session_hotkey');
    const event = press(state, ']', 'BracketRight', all);
    expect(event.defaultPrevented).toBe(true);
    expect(state.error).toBe('Ctrl+Alt+Shift+] is already Next session.');
    expect(state.recording).toBe('prev_session_hotkey');
    expect(state.hotkeys.prev_session_hotkey).toBe('CmdOrCtrl+Alt+Shift+[');
    await settle();
    expect(calls()).toEqual([]);
    // Another spelling of the same keys is the same hotkey.
    expect(hotkeyConflict(state.hotkeys, 'screenshot_hotkey', 'Control+Alt+Shift+T', 'Super')).toBe(
      'Ctrl+Alt+Shift+T is already Tasks board.',
    );
    // Clicking the key cap again stops, and clears the message.
    state.toggle('prev_session_hotkey');
    expect([state.recording, state.error]).toEqual([null, '']);
  });

  it('ignores presses that make no hotkey, and Escape stops without a change', async () => {
    const { state, calls } = setUp();
    state.toggle('screenshot_hotkey');
    for (const [key, code, mods] of [
      ['Shift', 'ShiftLeft', { shift: true }],
      ['a', 'KeyA', {}],
      ['ArrowUp', 'ArrowUp', { ctrl: true }],
    ] as const) {
      expect(press(state, key, code, mods).defaultPrevented).toBe(true);
      expect(state.recording).toBe('screenshot_hotkey');
    }
    press(state, 'Escape', 'Escape');
    expect(state.recording).toBe(null);
    expect(state.hotkeys.screenshot_hotkey).toBe('CmdOrCtrl+Alt+Shift+9');
    // Not recording, the page leaves key presses alone.
    expect(press(state, 'k', 'KeyK', { ctrl: true }).defaultPrevented).toBe(false);
    await settle();
    expect(calls()).toEqual([]);
  });

  it('sends a new hotkey to the core and shows its refusal while keeping the new value', async () => {
    let refuse = false;
    const { state, calls } = setUp(() => {
      if (refuse) throw new Error('Error: bad shortcut: taken by another program');
      return null;
    });
    state.toggle('next_session_hotkey');
    press(state, 'k', 'KeyK', { ctrl: true, meta: true });
    expect(state.recording).toBe(null);
    expect(state.hotkeys.next_session_hotkey).toBe('CmdOrCtrl+Super+K');
    await settle();
    expect(state.error).toBe('');

    refuse = true;
    state.toggle('progress_hotkey');
    press(state, '9', 'Digit9', { alt: true });
    await settle();
    expect(calls().map((c) => c.args)).toEqual([
      { key: 'next_session_hotkey', accelerator: 'CmdOrCtrl+Super+K' },
      { key: 'progress_hotkey', accelerator: 'Alt+9' },
    ]);
    expect(state.hotkeys.progress_hotkey).toBe('Alt+9');
    expect(state.error).toBe('bad shortcut: taken by another program');
  });
});
