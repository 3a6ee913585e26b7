// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { forwardTalkKey, type TalkKeyReport } from './TalkKeyForwarder';

function setUp(key: string | null) {
  const reports: Omit<TalkKeyReport, 'at'>[] = [];
  let blurs = 0;
  let changed: () => void = () => {};
  let current = key;
  const stop = forwardTalkKey(window, {
    readKey: () => Promise.resolve(current),
    report: ({ vk, down }) => reports.push({ vk, down }),
    blur: () => blurs++,
    onKeyChanged: (handler) => {
      changed = handler;
      return Promise.resolve(() => {});
    },
    eventTime: () => 1000,
  });
  const key_ = (type: 'keydown' | 'keyup', code: string, repeat = false) =>
    document.body.dispatchEvent(new KeyboardEvent(type, { code, repeat, bubbles: true }));
  return {
    reports,
    blurs: () => blurs,
    key: key_,
    change: async (next: string) => {
      current = next;
      changed();
      await Promise.resolve();
    },
    stop,
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('forwardTalkKey', () => {
  it('reports the talk key and its use in a shortcut, as the core expects them', async () => {
    const t = setUp('ctrl_win');
    await settle();
    t.key('keydown', 'MetaRight');
    t.key('keydown', 'MetaRight', true);
    t.key('keydown', 'KeyA');
    t.key('keydown', 'KeyA', true);
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    t.key('keyup', 'KeyA');
    t.key('keyup', 'MetaRight');
    t.key('keydown', 'KeyB');
    expect(t.reports).toEqual([
      { vk: 92, down: true },
      { vk: 0, down: true },
      { vk: 0, down: true },
      { vk: 92, down: false },
    ]);
    t.stop();
  });

  it('reads the key again when it changes and forgets held keys on blur', async () => {
    const t = setUp('rctrl');
    await settle();
    t.key('keydown', 'ControlLeft');
    expect(t.reports).toEqual([]);
    await t.change('keys:162');
    await settle();
    t.key('keydown', 'ControlLeft');
    window.dispatchEvent(new Event('blur'));
    t.key('keydown', 'KeyA');
    expect(t.reports).toEqual([{ vk: 162, down: true }]);
    expect(t.blurs()).toBe(1);
    t.stop();
  });
});
