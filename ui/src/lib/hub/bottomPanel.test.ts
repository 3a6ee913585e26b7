import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  BusyWatch,
  base64Bytes,
  clampPanelHeight,
  commandCut,
  hasSetup,
  latestSetupRow,
  newTermSize,
  nextTermNumber,
  panelTabs,
  portsText,
  readPanelState,
  routeKeys,
  runButtonTitle,
  runFailed,
  runLook,
  shellEndedLine,
  stillRunningWarning,
  tabAfterClose,
  type RunStatus,
  type SetupView,
  type TermEntry,
} from './bottomPanel';

const term = (id: string, n: number, busy: string | null = null): TermEntry => ({ id, n, busy, exited: false });

describe('the panel tabs', () => {
  it('lists Setup, Run and the terminals by number, named from their numbers', () => {
    const tabs = panelTabs([term('c', 3), term('a', 1), term('b', 2)]);
    expect(tabs.map((t) => [t.key, t.label])).toEqual([
      ['setup', 'Setup'],
      ['run', 'Run'],
      ['t:a', 'Terminal'],
      ['t:b', 'Terminal 2'],
      ['t:c', 'Terminal 3'],
    ]);
  });

  it('numbers a new terminal above the highest open one, from 1 again when none is left', () => {
    expect(nextTermNumber([])).toBe(1);
    expect(nextTermNumber([term('a', 1), term('c', 3)])).toBe(4);
    expect(nextTermNumber([term('c', 3)])).toBe(4);
  });

  it('selects the tab left of a closed terminal, which for the first terminal is Run', () => {
    const tabs = panelTabs([term('a', 1), term('b', 2)]);
    expect(tabAfterClose(tabs, 't:a')).toBe('run');
    expect(tabAfterClose(tabs, 't:b')).toBe('t:a');
    expect(tabAfterClose(tabs, 't:gone')).toBe('run');
  });
});

describe('the stored panel state', () => {
  it.each([
    [null, { open: false, height: 240 }],
    ['not json', { open: false, height: 240 }],
    ['[1]', { open: false, height: 240 }],
    ['{"open":true,"height":300}', { open: true, height: 300 }],
    ['{"open":"true","height":300.6}', { open: false, height: 301 }],
    ['{"open":true,"height":80}', { open: true, height: 240 }],
    ['{"open":true,"height":"300"}', { open: true, height: 240 }],
    ['{"open":true,"height":120}', { open: true, height: 120 }],
  ])('reads %s', (text, state) => {
    expect(readPanelState(text)).toEqual(state);
  });

  it.each([
    [500, 300, 140],
    [50, 300, 120],
    [100, 200, 120],
    [200.4, 800, 200],
    [900, 800, 640],
  ])('bounds a height of %d in a pane of %d to %d', (height, pane, bounded) => {
    expect(clampPanelHeight(height, pane)).toBe(bounded);
  });
});

describe('command texts', () => {
  it.each([
    ['  npm run dev  \nsecond line', 'npm run dev'],
    ['x'.repeat(40), 'x'.repeat(40)],
    ['x'.repeat(41), `${'x'.repeat(39)}…`],
    ['', ''],
  ])('cuts %j to %j', (command, cut) => {
    expect(commandCut(command)).toBe(cut);
  });

  it('warns of the commands still running when a chat ends', () => {
    expect(stillRunningWarning([])).toBeNull();
    expect(stillRunningWarning(['sleep 30'])).toBe('sleep 30 is still running — stop it?');
    expect(stillRunningWarning(['sleep 30', 'npm run dev\n--watch'])).toBe(
      'sleep 30, npm run dev are still running — stop them?',
    );
  });

  it('tells when a shell ended, with its code when known', () => {
    expect(shellEndedLine(3)).toContain('[the shell ended (exit 3) — press a key for a new one]');
    expect(shellEndedLine(null)).toContain('[the shell ended — press a key for a new one]');
    expect(shellEndedLine(0).startsWith('\r\n')).toBe(true);
  });

  it.each([
    [{ base: 4100, count: 10 }, 'Ports 4100–4109 · $LUMO_PORT'],
    [{ base: 4100, count: 1 }, 'Port 4100 · $LUMO_PORT'],
    [null, ''],
  ])('shows ports %j as %j', (ports, text) => {
    expect(portsText(ports)).toBe(text);
  });
});

describe('the Run tab', () => {
  const status = (over: Partial<RunStatus>): RunStatus => ({
    state: 'idle',
    cmd: 'npm run dev',
    source: 'project',
    ports: null,
    logged: false,
    ...over,
  });

  it.each([
    [null, 'none'],
    [status({ cmd: null }), 'setup'],
    [status({}), 'start'],
    [status({ logged: true }), 'bar'],
    [status({ state: 'running' }), 'bar'],
    [status({ state: 'stopping', cmd: null }), 'bar'],
    [status({ state: 'exited', code: 0 }), 'bar'],
  ])('shows %j as %s', (run, look) => {
    expect(runLook(run)).toBe(look);
  });

  it.each([
    [{ state: 'exited', code: 1 }, true],
    [{ state: 'exited', code: 143 }, false],
    [{ state: 'exited', code: 1, stopped: true }, false],
    [{ state: 'exited', code: 0 }, false],
    [{ state: 'exited', code: null }, false],
    [{ state: 'running', code: 1 }, false],
  ])('counts %j as failed: %s', (over, failed) => {
    expect(runFailed(status(over))).toBe(failed);
  });

  it('names the command and its source on the Run button', () => {
    expect(runButtonTitle(status({ source: 'mine' }))).toBe('Runs npm run dev — yours (Setup & Run)');
    expect(runButtonTitle(status({ source: 'project' }))).toBe("Runs npm run dev — the team's (.lumo/settings.toml)");
    expect(runButtonTitle(status({ source: null }))).toBe('Runs npm run dev');
  });
});

describe('the set-up test', () => {
  const view = (repo: Partial<SetupView['repo']>, mine: Partial<SetupView['mine']>): SetupView => ({
    repo: { script: null, files: [], run: null, ...repo },
    mine: { script: null, files: [], run: null, ...mine },
    ports: null,
  });

  it.each([
    [view({}, {}), false],
    [view({ script: '  ' }, { script: '\n' }), false],
    [view({}, { files: ['.env*'] }), false],
    [view({}, { files: ['  '] }), false],
    [view({ script: 'npm ci' }, {}), true],
    [view({ files: ['.env'] }, {}), true],
    [view({}, { script: 'make' }), true],
    [view({}, { files: ['.env', '.env*'] }), true],
    [view({}, { files: ['config.json'] }), true],
    [view({ run: 'npm start' }, { run: 'x' }), false],
  ])('%#: has a set-up: %s', (setup, has) => {
    expect(hasSetup(setup)).toBe(has);
  });

  it('is unknown when the set-up could not be read', () => {
    expect(hasSetup(null)).toBeNull();
  });

  it('takes the latest set-up event of the transcript', () => {
    const rows = [
      { kind: 'setup', ts: 1, status: 'failed', text: 'first' },
      { kind: 'user', ts: 2 },
      { kind: 'setup', ts: 3, status: 'done', text: 'Setup done', secs: 4, output: 'ok' },
      { kind: 'agent', ts: 4 },
    ];
    expect(latestSetupRow(rows)).toEqual({ status: 'done', text: 'Setup done', secs: 4, output: 'ok' });
    expect(latestSetupRow([{ kind: 'user', ts: 1 }])).toBeNull();
  });
});

describe('terminals', () => {
  it.each([
    [null, { cols: 81, rows: 13 }],
    [
      { width: 320, height: 200 },
      { cols: 42, rows: 13 },
    ],
    [
      { width: 50, height: 20 },
      { cols: 20, rows: 4 },
    ],
  ])('sizes a new terminal for a body of %j', (box, size) => {
    expect(newTermSize(box)).toEqual(size);
  });

  it.each([
    [null, 'live', 'ls\r', 'drop'],
    ['t1', 'live', 'ls\r', 'write'],
    ['t1', 'live', '\x1b[I', 'write'],
    ['t1', 'exited', '\x1b[I', 'drop'],
    ['t1', 'exited', '\x1b[O', 'drop'],
    ['t1', 'respawning', '\x1b[O', 'drop'],
    ['t1', 'exited', 'l', 'respawn'],
    ['t1', 'respawning', 's', 'queue'],
  ] as const)('routes keys for %s in state %s: %j goes to %s', (id, state, chunk, route) => {
    expect(routeKeys(id, state, chunk)).toBe(route);
  });

  it('decodes output bytes, keeping a multi-byte character split across chunks as bytes', () => {
    const bytes = new TextEncoder().encode('é!');
    const first = btoa(String.fromCharCode(bytes[0]!));
    const rest = btoa(String.fromCharCode(...bytes.slice(1)));
    expect([...base64Bytes(first), ...base64Bytes(rest)]).toEqual([...bytes]);
    expect(base64Bytes('not base64!')).toEqual(new Uint8Array(0));
  });
});

describe('the busy watch', () => {
  let now = 0;
  let reads = 0;
  let watch: BusyWatch;

  beforeEach(() => {
    vi.useFakeTimers();
    now = 0;
    reads = 0;
    watch = new BusyWatch(
      () => reads++,
      () => now,
    );
  });

  afterEach(() => {
    watch.dispose();
    vi.useRealTimers();
  });

  function pass(ms: number): void {
    now += ms;
    vi.advanceTimersByTime(ms);
  }

  it('reads the list 300 ms after an Enter, not after other keys', () => {
    watch.typed('t1', 'ls');
    pass(1000);
    expect(reads).toBe(0);
    watch.typed('t1', 'ls\r');
    pass(299);
    expect(reads).toBe(0);
    pass(1);
    expect(reads).toBe(1);
  });

  it('reads again at most once a second while output follows a busy command', () => {
    watch.typed('t1', 'sleep 30\r');
    pass(300);
    watch.listed([term('t1', 1, 'sleep 30')]);
    for (let i = 0; i < 20; i++) {
      watch.output('t1');
      pass(100);
    }
    // 2 s of output after the first read: two more reads, a second apart.
    expect(reads).toBe(3);
    watch.listed([term('t1', 1, null)]);
    watch.output('t1');
    pass(2000);
    expect(reads).toBe(3);
  });

  it('keeps watching a command whose Enter came after the list it was told was asked for', () => {
    // A read asked for while "sleep 30" was typed answers after its Enter: idle, but of before.
    const asked = watch.asking();
    watch.typed('t1', 'sleep 30\r');
    watch.listed([term('t1', 1, null)], asked);
    pass(300);
    expect(reads).toBe(1);
    watch.listed([term('t1', 1, 'sleep 30')], watch.asking());
    // Ctrl-C: the echo and the prompt that follow are read once more, which finds it idle.
    watch.output('t1');
    pass(1000);
    expect(reads).toBe(2);
    watch.listed([term('t1', 1, null)], watch.asking());
    watch.output('t1');
    pass(2000);
    expect(reads).toBe(2);
  });

  it('watches a terminal a read finds busy, though no Enter went to it here', () => {
    watch.listed([term('t2', 1, 'npm run dev')], watch.asking());
    watch.output('t2');
    pass(1000);
    expect(reads).toBe(1);
  });

  it('ignores output of terminals no Enter went to', () => {
    watch.output('t2');
    pass(2000);
    expect(reads).toBe(0);
  });
});
