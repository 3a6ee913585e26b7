// @vitest-environment happy-dom
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { ProgressPage } from './ProgressPage.svelte';
import { fittedSize, groupSummary, panelAge, rowDoing, rowDot, rowSide, type ProgressRow } from './progressRows';

const kNow = Date.UTC(2026, 5, 1, 12, 0, 0);

function row(over: Partial<ProgressRow> = {}): ProgressRow {
  return {
    sid: 's1',
    workspace: 'root',
    title: 'Fix login',
    harness: 'claude',
    status: 'running',
    needs: false,
    current: 'Patch the form',
    done: 0,
    total: 0,
    updated: kNow,
    about: '',
    tasks: [],
    ...over,
  };
}

describe('a progress row', () => {
  it('says what the chat does, with its dot', () => {
    const cases: [Partial<ProgressRow>, string | null, string, string][] = [
      [{ needs: true }, 'Bash npm test', 'Waiting for you', 'needs'],
      [{}, 'Bash npm test', 'Bash npm test', 'run'],
      [{}, null, 'Patch the form', 'run'],
      [{ status: 'idle' }, 'Bash npm test', 'Patch the form', 'idle'],
      [{ status: 'error', current: '' }, null, 'Fix login', 'err'],
    ];
    for (const [over, tool, doing, dot] of cases) {
      expect(rowDoing(row(over), tool)).toBe(doing);
      expect(rowDot(row(over))).toBe(dot);
    }
  });

  it('counts tasks, or ages an idle row', () => {
    expect(rowSide(row({ done: 3, total: 5 }), false, kNow)).toBe('3/5');
    expect(rowSide(row({ updated: kNow - 59.6 * 60_000 }), true, kNow)).toBe('1h ago');
    expect(panelAge(kNow - 30_000, kNow)).toBe('now');
    expect(panelAge(kNow - 12 * 60_000, kNow)).toBe('12m ago');
    expect(panelAge(kNow + 60_000, kNow)).toBe('now');
  });

  it('sums up a project and fits the window to its content', () => {
    const group = {
      project: 'shop',
      folder: '/w',
      rows: [row({ needs: true, status: 'idle' }), row(), row({ sid: 's3' })],
      idle: [],
    };
    expect(groupSummary(group)).toBe('1 waiting · 2 running');
    // A chat asking the user while its turn runs is one waiting chat, not also a running one.
    const asking = {
      ...group,
      rows: [row({ needs: true, status: 'running' }), row(), row({ sid: 's3', status: 'idle' })],
    };
    expect(groupSummary(asking)).toBe('1 waiting · 1 running');
    expect(groupSummary({ ...group, rows: [row({ status: 'idle' })] })).toBe('');
    expect(fittedSize({ innerWidth: 200, innerHeight: 100, content: 400, visible: 60, screenHeight: 1000 })).toEqual({
      w: 240,
      h: 440,
    });
    expect(fittedSize({ innerWidth: 300, innerHeight: 100, content: 4000, visible: 60, screenHeight: 1000 })).toEqual({
      w: 300,
      h: 600,
    });
  });
});

function core(answers: Record<string, unknown>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const { client, socket } = fakeCore((cmd, args) => {
    calls.push({ cmd, args });
    const answer = answers[cmd];
    if (typeof answer === 'function') return (answer as () => unknown)();
    if (cmd in answers) return answer;
    throw new Error(`Command ${cmd} not found`);
  });
  useBridge(client);
  const event = (name: string, payload: unknown) => socket.receive({ type: 'event', event: name, payload });
  const named = (cmd: string) => calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  return { event, named };
}

async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
  await vi.advanceTimersByTimeAsync(0);
}

const kGroups = [{ project: 'shop', folder: '/w', rows: [row()], idle: [] }];
let page: ProgressPage | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  page?.dispose();
  page = null;
  useBridge(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const kMetrics = { innerWidth: 300, innerHeight: 100, content: 200, visible: 60, screenHeight: 1000 };

describe('the progress panel page', () => {
  it('polls while shown, follows tool lines and refreshes when a turn ends', async () => {
    let visible = true;
    const { event, named } = core({
      lumo_config_get: {},
      progress_rows: kGroups,
      'plugin:window|is_visible': () => visible,
    });
    page = new ProgressPage('Super');
    await page.start();
    expect(named('progress_rows')).toHaveLength(1);
    await settle(2000);
    expect(named('progress_rows')).toHaveLength(2);
    visible = false;
    await settle(2000);
    expect(named('progress_rows')).toHaveLength(2);

    event('lumo://session-event', { sid: 's1', event: { kind: 'tool', tool_kind: 'read', text: 'src/a.ts' } });
    await settle();
    expect(page.tools).toEqual({ s1: 'Read src/a.ts' });
    event('lumo://session-event', { sid: 's1', event: { kind: 'turn_done' } });
    await settle();
    expect(page.tools).toEqual({});
    expect(named('progress_rows')).toHaveLength(3);
    event('lumo://progress-shown', null);
    await settle();
    expect(named('progress_rows')).toHaveLength(4);
  });

  it('fits its height until the user sizes it, then reports the size once it settles', async () => {
    const { named } = core({
      lumo_config_get: {},
      progress_rows: kGroups,
      'plugin:window|set_size': null,
      progress_size_set: null,
    });
    page = new ProgressPage('Super');
    await page.start();
    page.fit(kMetrics);
    page.fit(kMetrics);
    await settle();
    expect(named('plugin:window|set_size')).toEqual([{ width: 300, height: 240 }]);
    // The window took the size the panel set: still fitted.
    page.resized(300, 240);
    await settle(400);
    expect(named('progress_size_set')).toEqual([]);
    // The user dragged the corner.
    page.resized(330, 300, true);
    page.resized(340, 310, true);
    await settle(400);
    expect(named('progress_size_set')).toEqual([{ w: 340, h: 310 }]);
    page.fit({ ...kMetrics, content: 900 });
    await settle();
    expect(named('plugin:window|set_size')).toHaveLength(1);
  });

  it('starts user-sized when a saved size has a width', async () => {
    const { named } = core({ lumo_config_get: { progress_size: { w: 320, h: 400 } }, progress_rows: kGroups });
    page = new ProgressPage('Super');
    await page.start();
    page.fit(kMetrics);
    await settle();
    expect(page.userSized).toBe(true);
    expect(named('plugin:window|set_size')).toEqual([]);
  });
});
