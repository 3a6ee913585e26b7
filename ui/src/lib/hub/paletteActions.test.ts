import { describe, expect, it } from 'vitest';
import { paletteActions, type PaletteActionState } from './paletteActions';

const base: PaletteActionState = {
  folder: null,
  chatAgent: null,
  chatShown: false,
  busy: false,
  showAllSteps: true,
  chatWidth: 'wide',
  stepStyle: 'indented',
  panes: { left: true, right: false },
  voiceLog: true,
};

describe('palette actions', () => {
  it('offers only what applies: chat actions with a chat, compact for the agents that have it', () => {
    const ids = (s: Partial<PaletteActionState>) => paletteActions({ ...base, ...s }).map((a) => a.id);
    expect(ids({})).toEqual([
      'create',
      'steps',
      'width-comfortable',
      'width-full',
      'stepstyle-spacious',
      'stepstyle-compact',
      'stepstyle-timeline',
      'stepstyle-quiet',
      'sidebar',
      'right',
      'settings',
      'whatsnew',
      'report',
      'request',
      'home',
      'voicelog',
    ]);
    expect(ids({ folder: '/p', chatAgent: 'claude' }).slice(0, 7)).toEqual([
      'create',
      'newchat',
      'import',
      'compact',
      'exportmd',
      'exporthtml',
      'copymd',
    ]);
    expect(ids({ folder: '/p', chatAgent: 'claude', busy: true })).toContain('stop');
    // Go to file only where it opens: over the chat view's chat, not Home's or the settings'.
    expect(ids({ folder: '/p', chatAgent: 'claude' })).not.toContain('files');
    expect(ids({ folder: '/p', chatAgent: 'claude', chatShown: true })).toContain('files');
    expect(ids({ folder: '/p', chatAgent: 'claude', busy: true })).not.toContain('compact');
    expect(ids({ folder: '/p', chatAgent: 'gemini' })).not.toContain('compact');
    const labels = paletteActions({ ...base, showAllSteps: false }).map((a) => a.label);
    expect(labels).toContain('Show all steps');
    expect(labels).toContain('Hide the sidebar');
    expect(labels).toContain('Show the right pane');
  });
});
