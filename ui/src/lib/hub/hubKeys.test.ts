import { expect, test } from 'vitest';
import { hubKeyAction, type HubKeyContext } from './hubKeys';

const chat: HubKeyContext = { inSettings: false, inChat: true, busy: true };
const key = (
  k: string,
  code: string,
  mods: Partial<{ ctrl: boolean; alt: boolean; shift: boolean; meta: boolean }> = {},
) => ({
  key: k,
  code,
  ctrlKey: mods.ctrl ?? true,
  altKey: mods.alt ?? false,
  shiftKey: mods.shift ?? false,
  metaKey: mods.meta ?? false,
});

test.each([
  [key('b', 'KeyB'), chat, 'toggle-sidebar'],
  [key('b', 'KeyB', { alt: true }), chat, 'toggle-right'],
  // A non-Latin layout: the physical key decides.
  [key('и', 'KeyB'), chat, 'toggle-sidebar'],
  [key('b', 'KeyB'), { ...chat, inSettings: true }, null],
  [key(',', 'Comma'), chat, 'settings'],
  [key(',', 'Comma'), { ...chat, inSettings: true }, 'leave-settings'],
  [key('n', 'KeyN'), chat, 'new-chat'],
  [key('p', 'KeyP'), chat, 'go-to-file'],
  [key('P', 'KeyP', { shift: true }), chat, null],
  [key('P', 'KeyP', { shift: true }), { ...chat, canPullRequest: true }, 'pull-request'],
  [key('P', 'KeyP', { shift: true }), { ...chat, inChat: false, canPullRequest: true }, null],
  [key('.', 'Period'), chat, 'stop'],
  [key('.', 'Period'), { ...chat, busy: false }, null],
  [key('`', 'Backquote'), chat, 'toggle-terminal'],
  [key('n', 'KeyN', { ctrl: false }), chat, null],
  [key('n', 'KeyN', { meta: true }), chat, null],
  [key('Tab', 'Tab'), chat, 'tab-next'],
  [key('Tab', 'Tab', { shift: true }), chat, 'tab-prev'],
  [key('}', 'BracketRight', { shift: true }), chat, 'tab-next'],
  [key('{', 'BracketLeft', { shift: true }), chat, 'tab-prev'],
  [key('3', 'Digit3'), chat, 'tab-3'],
  [key('9', 'Digit9'), chat, 'tab-9'],
  // A terminal keeps its digits, not its Ctrl+Tab; a sheet, menu or title field over the chat keeps all.
  [key('3', 'Digit3'), { ...chat, inTerminal: true }, null],
  [key('Tab', 'Tab'), { ...chat, inTerminal: true }, 'tab-next'],
  [key('Tab', 'Tab'), { ...chat, tabsHeld: true }, null],
  [key('1', 'Digit1'), { ...chat, inChat: false }, null],
  [key('w', 'KeyW'), chat, 'close-tab'],
  [key('w', 'KeyW'), { ...chat, menuOpen: true }, null],
  [key('w', 'KeyW'), { ...chat, inChat: false }, null],
  [key('Escape', 'Escape', { ctrl: false }), { ...chat, fileLeavable: true }, 'leave-file'],
  [key('Escape', 'Escape', { ctrl: false }), chat, null],
] as const)('%o in %o asks for %s', (event, context, action) => {
  expect(hubKeyAction(event, context)).toBe(action);
});
