// @vitest-environment happy-dom
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { BoardPage, kDoubleClickMs } from './BoardPage.svelte';
import { sideTime, stepIcon, stepLine, taskListing, toolLineChange, voiceTarget, type BoardRow } from './boardRows';

const kNow = Date.UTC(2026, 5, 1, 12, 0, 0);
const kMin = 60_000;

function row(over: Partial<BoardRow> = {}): BoardRow {
  return {
    sid: 's1',
    folder: '/work/shop',
    workspace: 'root',
    title: 'Fix login',
    harness: 'claude',
    state: 'working',
    done: 0,
    total: 0,
    last: kNow - 5 * kMin,
    ended_at: null,
    tasks: [],
    ...over,
  };
}

describe('a board row', () => {
  it('reads its step line and icon by state', () => {
    const tasks = [
      { title: 'Read', status: 'done', done_at: kNow - kMin },
      { title: 'Patch', status: 'ongoing' },
      { title: 'Test', status: 'pending' },
    ];
    const cases: [Partial<BoardRow>, string | null, string, string, boolean][] = [
      [{ state: 'needs' }, null, 'Waiting for your answer', 'ongoing', false],
      [{ state: 'working', tasks }, 'Bash npm test', 'Patch', 'ongoing', true],
      [{ state: 'working' }, 'Bash npm test', 'Bash npm test', 'ongoing', true],
      [{ state: 'working' }, null, 'Working', 'ongoing', true],
      [{ state: 'error' }, null, 'The last turn failed', 'pending', false],
      [{ state: 'stopped', tasks, last: kNow - 2 * 60 * kMin }, null, '2 not done · stopped 2 h ago', 'pending', false],
      [{ state: 'finished', total: 3, tasks }, null, 'All 3 steps done', 'done', false],
      [{ state: 'finished' }, null, 'Finished', 'done', false],
      [{ state: 'idle', tasks: [tasks[0]!] }, null, 'All 1 step done', 'pending', false],
      [{ state: 'idle' }, null, '', 'pending', false],
    ];
    for (const [over, tool, line, icon, spin] of cases) {
      const r = row(over);
      expect(stepLine(r, kNow, tool), JSON.stringify(over)).toBe(line);
      expect(stepIcon(r)).toEqual({ status: icon, spin });
    }
  });

  it('tells when a finished chat leaves, else the age of its last activity', () => {
    expect(sideTime(row({ state: 'finished', ended_at: kNow - 29.5 * kMin }), kNow)).toBe('leaves in 1 min');
    expect(sideTime(row({ state: 'finished', ended_at: kNow - 40 * kMin }), kNow)).toBe('leaves in 0 min');
    expect(sideTime(row({ state: 'idle', last: kNow - 3 * kMin }), kNow)).toBe('3 min ago');
  });

  it('folds old done steps and marks what a stopped chat left open', () => {
    const tasks = [
      { title: 'Old', status: 'done', done_at: kNow - 40 * kMin },
      { title: 'Unknown time', status: 'done' },
      { title: 'Fresh', status: 'done', done_at: kNow - kMin },
      { title: 'Now', status: 'ongoing', note: 'half way' },
      { title: 'Later', status: 'pending' },
    ];
    const stopped = taskListing(row({ state: 'stopped', tasks }), kNow);
    expect(stopped.earlier).toBe('2 earlier steps done');
    expect(stopped.tasks.map((t) => [t.title, t.icon, t.notDone, t.note])).toEqual([
      ['Fresh', 'done', false, ''],
      ['Now', 'pending', true, 'half way'],
      ['Later', 'pending', true, ''],
    ]);
    const working = taskListing(row({ state: 'working', tasks }), kNow);
    expect(working.tasks[1]).toMatchObject({ icon: 'ongoing', spin: true, notDone: false });
  });

  it('follows the chat that the voice goes to', () => {
    const voice = { live: true, down: false, router: false, focused: 'a', connected: [], talk: 'b' };
    expect(voiceTarget(null, voice, false)).toBe('a');
    expect(voiceTarget(null, { ...voice, router: true }, false)).toBe('b');
    expect(voiceTarget(null, voice, true)).toBeNull();
    expect(voiceTarget(null, { ...voice, down: true }, false)).toBeNull();
    expect(voiceTarget('held', { ...voice, live: false }, true)).toBe('held');
  });

  it('takes tool steps and turn ends from session events', () => {
    expect(toolLineChange({ sid: 'a', event: { kind: 'tool', tool_kind: 'Execute', text: ' npm test ' } })).toEqual({
      sid: 'a',
      line: 'Bash npm test',
      turnDone: false,
    });
    expect(toolLineChange({ sid: 'a', event: { kind: 'tool', tool_kind: 'mcp', title: 'Look up' } })?.line).toBe(
      'Tool Look up',
    );
    expect(toolLineChange({ sid: 'a', event: { kind: 'turn_done' } })).toEqual({
      sid: 'a',
      line: null,
      turnDone: true,
    });
    expect(toolLineChange({ sid: 'a', event: { kind: 'agent' } })).toBeNull();
  });
});

type Call = { cmd: string; args: Record<string, unknown> };

function core(answers: Record<string, unknown>) {
  const calls: Call[] = [];
  const { client, socket } = fakeCore((cmd, args) => {
    calls.push({ cmd, args });
    const answer = answers[cmd];
    if (typeof answer === 'function') return (answer as () => unknown)();
    if (cmd in answers) return answer;
    throw new Error(`Command ${cmd} not found`);
  });
  useBridge(client);
  const event = (name: string, payload: unknown) => socket.receive({ type: 'event', event: name, payload });
  const emitted = (name: string) =>
    socket.sent.filter((frame) => frame.type === 'emit' && frame.event === name).map((frame) => frame.payload);
  const named = (cmd: string) => calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  return { event, emitted, named };
}

async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
  await vi.advanceTimersByTimeAsync(0);
}

const kVoiceOff = { live: false, down: false, router: false, focused: null, connected: [], talk: null };
const kBoard = {
  board: [{ project: 'shop', folder: '/work/shop', rows: [row()] }],
  recent: [row({ sid: 's2', state: 'idle', project: 'shop' })],
};

function answers(visible: () => boolean = () => true): Record<string, unknown> {
  return {
    chain_list: [],
    tasks_float: kBoard,
    voice_status: kVoiceOff,
    mic_muted: true,
    lumo_config_get: {},
    board_visible: visible,
    board_route: null,
    mic_set_muted: null,
    voice_ptt: null,
    hub_show_chat: null,
    analytics_track: null,
    analytics_cmd_failed: null,
  };
}

let page: BoardPage | null = null;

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

function startBoard(): BoardPage {
  page = new BoardPage('Super');
  page.start();
  return page;
}

describe('the tasks board page', () => {
  it('loads the board, then gathers reloads into one, only while the window shows', async () => {
    let visible = true;
    const { event, named, emitted } = core(answers(() => visible));
    const board = startBoard();
    await settle();
    expect(board.groups.map((g) => g.project)).toEqual(['shop']);
    expect(board.recent.map((r) => r.sid)).toEqual(['s2']);
    expect(emitted('lumo://wave-ask')).toHaveLength(1);
    expect(named('tasks_float')).toHaveLength(1);

    event('lumo://store-changed', { what: 'tasks' });
    event('lumo://store-changed', { what: 'config' });
    event('lumo://chains', []);
    event('lumo://session-event', { sid: 's1', event: { kind: 'turn_done' } });
    await settle(499);
    expect(named('tasks_float')).toHaveLength(1);
    await settle(1);
    expect(named('tasks_float')).toHaveLength(2);

    visible = false;
    event('lumo://attention', {});
    await settle(500);
    expect(named('tasks_float')).toHaveLength(2);
    // Shown again: at once, with the wave asked for.
    event('lumo://board-shown', null);
    await settle();
    expect(named('tasks_float')).toHaveLength(3);
    expect(emitted('lumo://wave-ask')).toHaveLength(2);
  });

  it('keeps its rows when a load fails', async () => {
    let fail = false;
    const { event } = core({
      ...answers(),
      tasks_float: () => {
        if (fail) throw new Error('no');
        return kBoard;
      },
    });
    const board = startBoard();
    await settle();
    fail = true;
    event('lumo://board-shown', null);
    await settle();
    expect(board.groups).toHaveLength(1);
  });

  it('talks to a clicked row, opens the hub on a double click, and talks while a row is held', async () => {
    const { named, emitted } = core(answers());
    const board = startBoard();
    await settle();
    const r = board.groups[0]!.rows[0]!;

    board.click(r);
    await settle(kDoubleClickMs);
    expect(emitted('lumo://open-project')).toEqual([{ folder: '/work/shop', quiet: true }]);
    expect(named('board_route')).toEqual([{ folder: '/work/shop', sid: 's1' }]);
    expect(named('mic_set_muted')).toEqual([{ muted: false }]);

    board.click(r);
    await settle(100);
    board.click(r);
    await settle(500);
    expect(named('hub_show_chat')).toEqual([{ folder: '/work/shop', sid: 's1' }]);
    expect(named('board_route')).toHaveLength(1);

    // A press shorter than the hold is an ordinary click.
    board.press(r);
    await settle(200);
    await board.release();
    expect(named('voice_ptt')).toEqual([]);

    board.press(r);
    await settle(300);
    expect(board.held).toBe('s1');
    expect(named('voice_ptt')).toEqual([{ down: true }]);
    await board.release();
    board.click(r);
    await settle(500);
    expect(named('voice_ptt')).toEqual([{ down: true }, { down: false }]);
    expect(named('mic_set_muted').at(-1)).toEqual({ muted: true });
    // The click that ended the hold did nothing.
    expect(named('board_route')).toHaveLength(2);
  });
});
