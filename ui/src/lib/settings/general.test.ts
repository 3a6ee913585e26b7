import { describe, expect, it } from 'vitest';
import type { UpdateState } from '../bridge';
import { checkDisabled, clampOutline, generalSettings, updateStatusText } from './general';
import { kSettingsNav, shownSettingsPage } from './pages';

const status = (state: string, extra: Partial<UpdateState> = {}): UpdateState =>
  ({ state, current: '1.2.0', version: null, notes: null, error: null, required: false, ...extra }) as UpdateState;

describe('general settings', () => {
  it('applies the defaults to missing and odd values', () => {
    const shown = generalSettings({ show_all_steps: 'no', notify_waiting: 1, chat_width: 'Wide', prompt_outline: 80 });
    expect(shown.switches.show_all_steps).toBe(true);
    expect(shown.switches.notify_waiting).toBe(false);
    expect(shown.switches.analytics).toBe(true);
    expect(shown.chatWidth).toBe('wide');
    expect(shown.stepStyle).toBe('indented');
    expect(shown.apiFallback).toBe('ask');
    expect(shown.notchShape).toBe('line');
    expect(shown.lineColor).toBe('auto');
    expect(shown.defaultAgent).toBe('claude');
    expect(shown.promptOutline).toBe(50);
    expect(generalSettings({ prompt_outline: '7' }).promptOutline).toBe(10);
    expect(generalSettings({ remove_empty_chats: false, loops: false }).switches).toMatchObject({
      remove_empty_chats: false,
      loops: false,
    });
  });

  it('holds the prompt outline to 3–50 and gives 10 for no number', () => {
    const cases: [unknown, number][] = [
      ['1', 3],
      ['', 10],
      ['abc', 10],
      ['12.6', 13],
      ['99', 50],
      [7, 7],
      [null, 10],
    ];
    for (const [input, want] of cases) expect(clampOutline(input), String(input)).toBe(want);
  });

  it('says what the update is doing', () => {
    const cases: [UpdateState | null, string][] = [
      [null, ''],
      [status('dev'), 'Dev build — updates come with the signed app'],
      [status('downloading'), 'Downloading the update…'],
      [status('downloading', { version: '1.3.0' }), 'Downloading 1.3.0…'],
      [status('ready'), 'An update is ready — restart to use it'],
      [status('latest'), 'Up to date'],
      [status('error'), "Couldn't check for updates"],
      [status('idle', { required: true }), 'This version is too old — update to keep using voice'],
      [status('idle'), ''],
    ];
    for (const [s, want] of cases) expect(updateStatusText(s)).toBe(want);
    for (const state of ['checking', 'downloading', 'dev', 'tester']) expect(checkDisabled(status(state))).toBe(true);
    expect(checkDisabled(null)).toBe(true);
    expect(checkDisabled(status('latest'))).toBe(false);
  });

  it('shows the Agents page for an unknown page, and lists every page once', () => {
    expect(shownSettingsPage('shortcuts')).toBe('shortcuts');
    expect(shownSettingsPage('nonsense')).toBe('agents');
    const pages = kSettingsNav.flatMap((g) => g.items.map((i) => i.page));
    expect(pages).toEqual([
      'account',
      'general',
      'permissions',
      'voice',
      'shortcuts',
      'agents',
      'github',
      'workspaces',
      'help',
    ]);
  });
});
