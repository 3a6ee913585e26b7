// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { HubLayout, kPanesKey, kViewKey, type HubView } from './HubLayout.svelte';
import { kPanelKey } from './bottomPanel';

beforeEach(() => localStorage.clear());

describe("the hub's layout", () => {
  it('remembers the chat and home views, not the settings, and leaves the settings for the view before', () => {
    const layout = new HubLayout();
    const stored: [HubView, string | null][] = [];
    for (const view of ['hub', 'settings', 'whatsnew', 'home'] as HubView[]) {
      layout.setView(view);
      stored.push([view, localStorage.getItem(kViewKey)]);
    }
    expect(stored).toEqual([
      ['hub', 'hub'],
      ['settings', 'hub'],
      ['whatsnew', 'hub'],
      ['home', 'home'],
    ]);
    layout.setView('hub');
    layout.openSettings('agents');
    layout.leaveSettings();
    expect([layout.view, layout.settingsPage]).toEqual(['hub', 'agents']);
    const restored = new HubLayout();
    restored.restoreView(false);
    expect(restored.view).toBe('home');
    restored.restoreView(true);
    expect(restored.view).toBe('hub');
  });

  it('opens the bottom panel with the right pane, and starts from what was stored', () => {
    localStorage.setItem(kPanesKey, JSON.stringify({ left: true, right: false }));
    const layout = new HubLayout();
    expect(layout.panes).toEqual({ left: true, right: false });
    layout.togglePanel();
    expect([layout.panes.right, layout.panel.open]).toEqual([true, true]);
    layout.togglePanel();
    expect(layout.panel.open).toBe(false);
    const again = new HubLayout();
    expect([again.panes.right, JSON.parse(localStorage.getItem(kPanelKey) ?? '{}').open]).toEqual([true, false]);
  });

  it('takes the display settings with their fallbacks', () => {
    const cases: [Record<string, unknown>, [boolean, string, string, number]][] = [
      [{}, [true, 'wide', 'indented', 10]],
      [
        { show_all_steps: false, chat_width: 'full', step_style: 'quiet', prompt_outline: 7.6 },
        [false, 'full', 'quiet', 8],
      ],
      [{ chat_width: 'huge', step_style: 'fancy', prompt_outline: 99 }, [true, 'wide', 'indented', 50]],
      [{ prompt_outline: 0 }, [true, 'wide', 'indented', 3]],
      [{ prompt_outline: null }, [true, 'wide', 'indented', 10]],
      [{ prompt_outline: 'many' }, [true, 'wide', 'indented', 10]],
    ];
    for (const [settings, expected] of cases) {
      const layout = new HubLayout();
      layout.applySettings(settings);
      expect([settings, [layout.showAllSteps, layout.chatWidth, layout.stepStyle, layout.promptOutline]]).toEqual([
        settings,
        expected,
      ]);
    }
  });
});
