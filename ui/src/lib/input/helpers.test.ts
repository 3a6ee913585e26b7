import { describe, expect, it } from 'vitest';
import { ChordRecorder } from './ChordRecorder';
import { RequestSequencer } from './RequestSequencer';
import { hotkeyFromEvent, hotkeyLabel, kQuitShortcut, progressHotkeyLabel, shortcutLabel } from './shortcuts';
import { talkKeyTexts, talkKeyVks, talkKeyWaitMs } from './talkKey';

describe('talk key settings', () => {
  it.each([
    ['rctrl', [163]],
    ['ctrl_win', [17, 91]],
    ['ralt', [165]],
    ['x1', []],
    ['keys:65', [65]],
    ['keys:162+65', [162, 65]],
    ['keys:', []],
    ['keys:1+2+3', []],
    ['keys:a', []],
    [null, []],
  ])('%j has the keys %j', (value, vks) => {
    expect(talkKeyVks(value)).toEqual(vks);
  });

  it.each([
    [499.6, 500],
    [100, 200],
    [5000, 2000],
    [Infinity, 500],
    [Number.NaN, 500],
    ['700', 500],
    [undefined, 500],
  ])('a wait of %j is %i ms', (value, ms) => {
    expect(talkKeyWaitMs(value)).toBe(ms);
  });

  it('names the key in its texts', () => {
    const texts = talkKeyTexts('Right Alt');
    expect(texts.hint).toBe('Hold Right Alt to talk');
    expect(texts.explanation.startsWith('Hold Right Alt to talk. Lumo starts listening')).toBe(true);
    expect(texts.explanation).toContain('tap to mute. Right Alt with another key');
    expect(talkKeyTexts().hint).toBe('Hold Right Ctrl to talk');
  });
});

describe('shortcut labels', () => {
  it.each([
    ['⌘K', 'Ctrl+K'],
    ['⇧⌘P', 'Ctrl+Shift+P'],
    ['⌃⌘⌥X', 'Ctrl+Alt+X'],
    ['⌘↩ to send', 'Ctrl+Enter to send'],
    ['Press ⎋ or ⌥⌫', 'Press ⎋ or Alt+Backspace'],
    ['no glyphs', 'no glyphs'],
  ])('%s reads %s', (text, label) => {
    expect(shortcutLabel(text)).toBe(label);
  });

  it('shows the quit shortcut as Ctrl+Q', () => {
    expect(kQuitShortcut).toBe('Ctrl+Q');
  });

  const mods = { ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, key: '' };
  it.each([
    [{ ...mods, ctrlKey: true, metaKey: true, code: 'KeyK' }, 'CmdOrCtrl+Super+K'],
    [{ ...mods, ctrlKey: true, altKey: true, shiftKey: true, code: 'BracketRight' }, 'CmdOrCtrl+Alt+Shift+]'],
    [{ ...mods, altKey: true, code: 'F12' }, 'Alt+F12'],
    [{ ...mods, code: 'KeyK' }, null],
    [{ ...mods, ctrlKey: true, code: 'Semicolon' }, null],
    [{ ...mods, ctrlKey: true, code: 'ControlLeft' }, null],
  ])('%o makes the hotkey %s', (event, hotkey) => {
    expect(hotkeyFromEvent(event)).toBe(hotkey);
  });

  // The logo key takes the system's word: "Win" on Windows, "Super" on Linux.
  it.each([
    ['CmdOrCtrl+Super+K', 'Win', 'Ctrl+Win+K'],
    ['CmdOrCtrl+Super+K', 'Super', 'Ctrl+Super+K'],
    ['Meta+super+K', 'Super', 'Super+K'],
    ['control+CTRL+shift+k', 'Super', 'Ctrl+Shift+k'],
    ['Command+Option+Space', 'Win', 'Win+Alt+Space'],
    ['Command+Option+Space', 'Super', 'Super+Alt+Space'],
  ])('%s is labelled with %s as %s', (hotkey, logoKey, label) => {
    expect(hotkeyLabel(hotkey, logoKey)).toBe(label);
  });

  it.each([
    ['CmdOrCtrl+Alt+P', 'Ctrl+Alt+P'],
    ['Super+Alt+P', 'Super+Alt+P'],
    ['   ', 'Ctrl+Alt+Shift+T'],
    [null, 'Ctrl+Alt+Shift+T'],
  ])('the progress hotkey %j is labelled %s', (setting, label) => {
    expect(progressHotkeyLabel(setting, 'Super')).toBe(label);
  });
});

describe('ChordRecorder', () => {
  it('gives the largest set held, in press order, when the last key goes up', () => {
    const chord = new ChordRecorder();
    chord.down(162);
    chord.down(65);
    expect(chord.up(65)).toBeNull();
    chord.down(66);
    expect(chord.up(162)).toBeNull();
    expect(chord.up(66)).toEqual([162, 65]);
    chord.down(163);
    expect(chord.up(163)).toEqual([163]);
  });
});

describe('RequestSequencer', () => {
  it('runs one request at a time and drops answers made stale', () => {
    const seq = new RequestSequencer();
    const first = seq.start()!;
    expect(seq.start()).toBeNull();
    expect(seq.running).toBe(true);
    expect(seq.answer(first)).toBe(true);
    const second = seq.start()!;
    seq.newer();
    expect(seq.running).toBe(false);
    expect(seq.answer(second)).toBe(false);
  });
});
