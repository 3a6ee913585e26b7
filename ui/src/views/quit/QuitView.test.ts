// @vitest-environment happy-dom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useBridge, type QuitStatus } from '../../lib/bridge';
import { fakeCore } from '../../test/FakeSocket';
import WithPageState from '../../test/WithPageState.svelte';
import { quitFooter, quitRows } from './quit.svelte';
import QuitView from './QuitView.svelte';

const agent = { folder: '/p', sid: 's1', name: 'fix-login', agent: 'Codex', harness: 'codex' };
const run = { folder: '/p', sid: 's2', name: 'web', cmd: 'npm run dev' };

let shown: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  useBridge(null);
  vi.restoreAllMocks();
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

function show(status: QuitStatus | Error, confirm: () => unknown = () => null) {
  const confirms: Record<string, unknown>[] = [];
  const { client } = fakeCore((cmd, args) => {
    if (cmd === 'quit_status') {
      if (status instanceof Error) throw status;
      return status;
    }
    if (cmd === 'quit_confirm') {
      confirms.push(args);
      return confirm();
    }
    return null;
  });
  useBridge(client);
  shown = mount(WithPageState, { target: document.body, props: { view: QuitView, props: {} } });
  flushSync();
  return confirms;
}

const buttons = () => [...document.querySelectorAll('footer button')].map((b) => b.textContent?.trim());
const press = (key: string) => window.dispatchEvent(new KeyboardEvent('keydown', { key, cancelable: true }));

describe('quit window', () => {
  it('offers the buttons that fit what runs', () => {
    const cases: { status: QuitStatus; want: string[] }[] = [
      { status: { line: 'x', agents: [agent] }, want: ['Keep working', 'Stop and quit'] },
      {
        status: { line: 'x', agents: [], runs: [run] },
        want: ['Keep working', 'Quit, keep Run going', 'Stop all and quit'],
      },
      { status: { line: 'x', agents: [agent], terms: [run] }, want: ['Keep working', 'Stop all and quit'] },
      { status: { line: 'x', agents: [], servers: [run] }, want: ['Keep working', 'Stop all and quit'] },
    ];
    for (const { status, want } of cases) {
      const footer = quitFooter(status);
      expect(['Keep working', ...(footer.keepRun ? ['Quit, keep Run going'] : []), footer.stop]).toEqual(want);
    }
  });

  it('lists agents, runs, background commands and terminals in that order with their tags', () => {
    const rows = quitRows({
      line: '',
      agents: [agent],
      terms: [{ sid: 't', name: 'shell', cmd: 'cargo watch' }],
      servers: [{ sid: 'b', name: 'api', cmd: 'a background command' }],
      runs: [run],
    });
    expect(rows.map((r) => [r.kind, r.name, r.detail, r.tag, r.harness])).toEqual([
      ['agent', 'fix-login', 'Codex', null, 'codex'],
      ['run', 'web', 'npm run dev', 'Run', null],
      ['server', 'api', 'a background command', 'Background · stops', 'claude'],
      ['term', 'shell', 'cargo watch', 'Terminal · stops', null],
    ]);
  });

  it('shows the status with the product name, and a run alone offers both quits', async () => {
    show({ line: 'A run script is running.', agents: [], runs: [run] });
    expect(document.querySelector('h1')?.textContent).toBe('Quit Lumo?');
    expect(document.querySelector('[data-testid="quit-line"]')?.textContent).toBe("Checking what's running…");
    await settle();
    expect(document.querySelector('[data-testid="quit-line"]')?.textContent).toBe('A run script is running.');
    expect(buttons()).toEqual(['Keep working', 'Quit, keep Run going', 'Stop all and quit']);
    expect(document.querySelector('.row .tag')?.textContent).toBe('Run');
    const keepRun = [...document.querySelectorAll('footer button')].find(
      (b) => b.textContent === 'Quit, keep Run going',
    );
    expect(keepRun?.getAttribute('title')).toBe('Run keeps going after Lumo quits; the rest stops');
  });

  it('sends one stop for Enter pressed twice, and ignores keys while stopping', async () => {
    const confirms = show({ line: 'Codex is working.', agents: [agent] });
    await settle();
    expect(buttons()).toEqual(['Keep working', 'Stop and quit']);
    press('Enter');
    press('Enter');
    press('Escape');
    flushSync();
    expect(document.querySelector('footer')?.textContent?.trim()).toBe('Stopping the agents…');
    expect(buttons()).toEqual([]);
    await settle();
    expect(confirms).toEqual([{ stop: true, keepRun: false }]);
  });

  it('keeps working on Escape, and the keep-run button keeps the runs', async () => {
    const confirms = show({ line: 'x', agents: [], runs: [run] });
    await settle();
    press('Escape');
    await settle();
    expect(confirms).toEqual([{ stop: false }]);
    (
      [...document.querySelectorAll('footer button')].find(
        (b) => b.textContent === 'Quit, keep Run going',
      ) as HTMLElement
    ).click();
    flushSync();
    expect(document.querySelector('footer')?.textContent?.trim()).toBe('Stopping…');
    await settle();
    expect(confirms).toEqual([{ stop: false }, { stop: true, keepRun: true }]);
  });

  it('stays at its checking line with the buttons when the status fails, and a refused stop can be chosen again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const confirms = show(new Error('Lumo is busy'), () => {
      throw new Error('Lumo could not stop');
    });
    await settle();
    expect(document.querySelector('[data-testid="quit-line"]')?.textContent).toBe("Checking what's running…");
    expect(buttons()).toEqual(['Keep working', 'Stop and quit']);
    expect(warn).toHaveBeenCalledWith('[quit] quit_status', expect.anything());
    press('Enter');
    await settle();
    expect(buttons()).toEqual(['Keep working', 'Stop and quit']);
    press('Enter');
    await settle();
    expect(confirms).toHaveLength(2);
  });
});
