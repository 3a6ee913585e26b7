// @vitest-environment happy-dom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../../lib/bridge';
import type { SetupView } from '../../lib/hub/bottomPanel';
import { fakeClient, fakeCore } from '../../test/FakeSocket';
import SetupRunSheet from './SetupRunSheet.svelte';

const record: SetupView = {
  repo: { script: 'npm ci', files: [], run: null, source: '.lumo/settings.toml', from: null, local: null },
  mine: { script: '', files: ['.env*'], run: '' },
  ports: { base: 4100, count: 1 },
};

let shown: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  localStorage.clear();
  useBridge(null);
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

function show(
  props: Partial<Record<string, unknown>>,
  handle = (_cmd: string, _args: Record<string, unknown>) => record as unknown,
) {
  const calls: [string, Record<string, unknown>][] = [];
  const { client } = fakeCore((cmd, args) => {
    calls.push([cmd, args]);
    return handle(cmd, args);
  });
  useBridge(client);
  let closed = 0;
  const target = document.createElement('div');
  document.body.append(target);
  shown = mount(SetupRunSheet, {
    target,
    props: {
      folder: '/p',
      wsId: 'ws1',
      wsName: 'blue-fox',
      sid: 's1',
      focus: null,
      project: 'demo',
      agent: 'Claude',
      onClose: () => closed++,
      onAsk: () => {},
      onOpenFile: () => {},
      ...props,
    },
  });
  return { calls, closed: () => closed };
}

const button = (text: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim().startsWith(text)) as
    HTMLButtonElement | undefined;

describe('the Setup & Run sheet', () => {
  it('opened for a project alone shows no workspace section, file button or request to the agent', async () => {
    const { calls } = show({ wsId: null, wsName: '', sid: null, onAsk: undefined, onOpenFile: undefined });
    await settle();
    expect(calls[0]).toEqual(['workspace_setup_get', { folder: '/p' }]);
    expect(document.querySelector('.sub')?.textContent).toBe('demo');
    button("The team's")!.click();
    flushSync();
    expect(document.body.textContent).not.toContain('This workspace');
    expect(button('Open file') ?? button('Create file')).toBeUndefined();
    expect(document.body.textContent).not.toContain('to write it');
  });

  it("says why the team's settings file shows nothing when it does not read", async () => {
    const broken: SetupView = {
      ...record,
      repo: { ...record.repo, script: null, fault: 'expected a key at line 2, column 1' },
    };
    show({}, () => broken);
    await settle();
    button("The team's")!.click();
    flushSync();
    const said = document.querySelector('[role="status"]')?.textContent ?? '';
    expect(said).toContain("doesn't read (expected a key at line 2, column 1)");
    expect(document.body.textContent).not.toContain('None yet.');
  });

  it('opened on the run command unfolds Yours and focuses the field even when stored folded', async () => {
    localStorage.setItem('lumo.setuprun.open', JSON.stringify({ team: false, mine: false, ws: false }));
    show({ focus: 'run' });
    await settle();
    const run = document.querySelector<HTMLInputElement>('input.field');
    expect(run).not.toBeNull();
    expect(document.activeElement).toBe(run);
    expect(run!.placeholder).toBe('npm run dev -- --port $LUMO_PORT');
  });

  it('saves two patterns typed on one line as two entries and shows them back on two lines', async () => {
    const { calls } = show({ focus: 'setup' });
    await settle();
    const files = document.querySelector<HTMLTextAreaElement>('textarea.field')!;
    files.value = '.env, config.json';
    files.dispatchEvent(new Event('input'));
    flushSync();
    expect(document.body.textContent).toContain('Not saved yet');
    button('Save')!.click();
    await settle();
    expect(calls.find(([cmd]) => cmd === 'workspace_setup_set')![1]).toEqual({
      folder: '/p',
      script: '',
      files: ['.env', 'config.json'],
      run: '',
    });
    expect(files.value).toBe('.env\nconfig.json');
    expect(document.querySelector('.foot .state')?.textContent).toBe('Saved');
    expect(button('Save')!.disabled).toBe(true);
  });

  it('tells the hub once a save has landed, also one still under way when the sheet closed', async () => {
    let changes = 0;
    const { closed } = show({ focus: 'run', onChanged: () => changes++ });
    await settle();
    // From here the core holds each call until the test answers it.
    const { client, latest } = fakeClient();
    const socket = latest();
    const held: { id: number; cmd: string }[] = [];
    socket.onSend = (frame) => held.push(frame as never);
    socket.open();
    useBridge(client);
    const run = document.querySelector<HTMLInputElement>('input.field')!;
    run.value = 'npm start';
    run.dispatchEvent(new Event('input'));
    flushSync();
    button('Save')!.click();
    await settle();
    expect(held.map((f) => f.cmd)).toEqual(['workspace_setup_set']);
    // Closed before the core answered: the hub drops the sheet.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(closed()).toBe(1);
    unmount(shown!);
    shown = null;
    expect(changes).toBe(0);
    socket.receive({ type: 'reply', id: held[0]!.id, ok: true, value: null });
    await settle();
    expect(changes).toBe(1);
  });

  it('shows unsaved edits on a folded Yours, and closing drops them unsaved', async () => {
    const { calls, closed } = show({ focus: 'run' });
    await settle();
    const run = document.querySelector<HTMLInputElement>('input.field')!;
    run.value = 'npm start';
    run.dispatchEvent(new Event('input'));
    button('Yours')!.click();
    flushSync();
    expect(button('Yours')!.textContent).toContain('Not saved yet');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(closed()).toBe(1);
    expect(calls.some(([cmd]) => cmd === 'workspace_setup_set')).toBe(false);
  });

  it('shows a single kept port as one number', async () => {
    show({});
    await settle();
    expect(button('This workspace')!.textContent).toContain('· blue-fox · ports 4100');
    expect(button('This workspace')!.textContent).not.toContain('–');
  });

  it('leaves only the error when the set-up cannot be read', async () => {
    show({}, () => {
      throw new Error('Error: no such project');
    });
    await settle();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe('no such project');
    expect(document.body.textContent).not.toContain('Yours');
    expect(button('Save')!.disabled).toBe(true);
  });
});
