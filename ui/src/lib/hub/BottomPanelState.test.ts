import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeClient, fakeCore, type CoreHandler } from '../../test/FakeSocket';
import { BottomPanelState } from './BottomPanelState.svelte';
import type { TermView } from './terminalViews';

afterEach(() => useBridge(null));

const chat = (sid: string) => ({ folder: '/p', sid, wsId: 'ws1' });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A core that answers from `handle` and records the calls. */
function core(handle: CoreHandler) {
  const calls: [string, Record<string, unknown>][] = [];
  const { client } = fakeCore((cmd, args) => {
    calls.push([cmd, args]);
    return handle(cmd, args);
  });
  useBridge(client);
  return calls;
}

/** An emulator stand-in with the parts the panel touches. */
function fakeView(): TermView {
  const term = { cols: 80, rows: 24, reset: () => {} } as unknown as TermView['term'];
  return { term, state: 'exited', queue: [], onKeys: null, opened: true } as unknown as TermView;
}

/** A panel on a socket whose frames the test answers itself: `asked` holds what it sent. */
function heldSocket() {
  const { client, latest } = fakeClient();
  const socket = latest();
  const asked: { id: number; cmd: string; args: Record<string, unknown> }[] = [];
  socket.onSend = (frame) => asked.push(frame as never);
  socket.open();
  useBridge(client);
  return { socket, asked, panel: new BottomPanelState(() => {}) };
}

/** As heldSocket, on chat s1 with its first reads answered (no terminals, nothing set up). */
async function shownPanel() {
  const held = heldSocket();
  held.panel.show(chat('s1'));
  await settle();
  for (const frame of held.asked.splice(0))
    held.socket.receive({ type: 'reply', id: frame.id, ok: true, value: frame.cmd === 'term_list' ? [] : null });
  return held;
}

describe('the bottom panel against the core', () => {
  it('shows only the status of the chat the user is on when answers cross', async () => {
    const { socket, asked, panel } = heldSocket();
    panel.show(chat('s1'));
    panel.show(chat('s2'));
    await settle();
    const runs = asked.filter((f) => f.cmd === 'run_status');
    expect(runs.map((f) => f.args.sid)).toEqual(['s1', 's2']);
    // The new chat's answer comes first, the old one's after it.
    socket.receive({
      type: 'reply',
      id: runs[1]!.id,
      ok: true,
      value: { state: 'running', cmd: 'b', source: null, ports: null },
    });
    socket.receive({
      type: 'reply',
      id: runs[0]!.id,
      ok: true,
      value: { state: 'idle', cmd: 'a', source: null, ports: null },
    });
    await settle();
    expect(panel.run?.cmd).toBe('b');
  });

  it('keeps the newest run and set-up when an answer asked earlier comes after it', async () => {
    const { socket, asked, panel } = await shownPanel();
    // The sheet closed while its save was under way, then the save landed: two reads at once. The
    // core answers them on separate threads, the one asked after the save first.
    panel.reload();
    panel.reload();
    await settle();
    const answer = (cmd: string, index: number, value: unknown) =>
      socket.receive({ type: 'reply', id: asked.filter((f) => f.cmd === cmd)[index]!.id, ok: true, value });
    const blank = { script: '', files: ['.env*'], run: '' };
    const setup = (mine: typeof blank) => ({ repo: { script: null, files: [], run: null }, mine, ports: null });
    answer('run_status', 1, { state: 'idle', cmd: 'npm start', source: 'mine', ports: null, logged: false });
    answer('workspace_setup_get', 1, setup({ ...blank, script: 'npm ci' }));
    answer('run_status', 0, { state: 'idle', cmd: null, source: null, ports: null, logged: false });
    answer('workspace_setup_get', 0, setup(blank));
    await settle();
    expect(panel.run?.cmd).toBe('npm start');
    expect(panel.hasSetup).toBe(true);
  });

  it('keeps a terminal that is still starting when the same chat is shown again', async () => {
    const { socket, asked, panel } = await shownPanel();
    const opening = panel.openTerminal({ cols: 80, rows: 24 });
    await settle();
    // The hub reads the chat's record again while the shell starts.
    panel.show(chat('s1'));
    await settle();
    expect(asked.map((f) => f.cmd)).toEqual(['term_open']);
    socket.receive({ type: 'reply', id: asked[0]!.id, ok: true, value: { id: 'a', n: 1, busy: null, exited: false } });
    await opening;
    expect(panel.terms.map((t) => t.id)).toEqual(['a']);
    expect(panel.selected).toBe('t:a');
  });

  it('opens terminals above the highest number and shows a refusal without its prefix', async () => {
    let next = 0;
    const calls = core((cmd, args) => {
      if (cmd === 'term_list')
        return [
          { id: 'a', n: 1, busy: null, exited: false },
          { id: 'c', n: 3, busy: null, exited: false },
        ];
      if (cmd === 'term_open') {
        if (next++) throw new Error("Error: the workspace folder isn't there: /gone");
        return { id: 'd', n: args.n, busy: null, exited: false };
      }
      return null;
    });
    const panel = new BottomPanelState(() => {});
    panel.show(chat('s1'));
    await settle();
    await panel.openTerminal({ cols: 80, rows: 24 });
    expect(calls.find(([cmd]) => cmd === 'term_open')![1]).toEqual({
      folder: '/p',
      sid: 's1',
      n: 4,
      cols: 80,
      rows: 24,
    });
    expect(panel.selected).toBe('t:d');
    expect(panel.tabs.map((t) => t.label)).toEqual(['Setup', 'Run', 'Terminal', 'Terminal 3', 'Terminal 4']);
    await panel.openTerminal({ cols: 80, rows: 24 });
    expect(panel.termError).toBe("the workspace folder isn't there: /gone");
    expect(panel.selected).toBe('term:new');
  });

  it('asks before closing a busy terminal, and selects the tab to its left after', async () => {
    let answer = false;
    let open = [{ id: 'a', n: 1, busy: 'sleep 30', exited: false }];
    const destroyed: string[] = [];
    const calls = core((cmd) => {
      if (cmd === 'term_list') return open;
      if (cmd === 'plugin:dialog|message') return answer;
      if (cmd === 'term_close') open = [];
      return null;
    });
    const panel = new BottomPanelState((key) => destroyed.push(key));
    panel.show(chat('s1'));
    await settle();
    panel.select('t:a');
    await panel.closeTerminal('a');
    const question = calls.find(([cmd]) => cmd === 'plugin:dialog|message')![1];
    expect(question.message).toBe('sleep 30 is still running in this terminal. Close it and stop it?');
    expect(calls.some(([cmd]) => cmd === 'term_close')).toBe(false);
    answer = true;
    await panel.closeTerminal('a');
    expect(calls.filter(([cmd]) => cmd === 'term_close').map(([, args]) => args)).toEqual([{ id: 'a' }]);
    expect(destroyed).toEqual(['t:a']);
    expect(panel.terms).toEqual([]);
    expect(panel.selected).toBe('run');
  });

  it('replaces an ended shell with one of the same number and replays the keys typed meanwhile', async () => {
    const calls = core((cmd, args) => {
      if (cmd === 'term_list') return [{ id: 'a', n: 2, busy: null, exited: false }];
      if (cmd === 'term_open') return { id: 'b', n: args.n, busy: null, exited: false };
      return null;
    });
    const destroyed: string[] = [];
    const panel = new BottomPanelState((key) => destroyed.push(key));
    panel.show(chat('s1'));
    await settle();
    panel.select('t:a');
    panel.ended('a');
    expect(panel.terms[0]).toMatchObject({ id: 'a', exited: true, busy: null });
    const view = fakeView();
    const respawned = panel.respawn(panel.terms[0]!, view);
    expect(view.state).toBe('respawning');
    view.queue.push('l', 's\r');
    await respawned;
    expect(calls.find(([cmd]) => cmd === 'term_open')![1]).toMatchObject({ n: 2, cols: 80, rows: 24 });
    expect(calls.filter(([cmd]) => cmd === 'term_write').map(([, args]) => args)).toEqual([
      { id: 'b', data: 'l' },
      { id: 'b', data: 's\r' },
    ]);
    expect(destroyed).toEqual(['t:a']);
    expect(panel.terms.map((t) => t.id)).toEqual(['b']);
    expect(panel.selected).toBe('t:b');
  });

  it('leaves an ended shell ended when no new one starts', async () => {
    core((cmd) => {
      if (cmd === 'term_list') return [{ id: 'a', n: 1, busy: null, exited: false }];
      if (cmd === 'term_open') throw new Error('that terminal has closed');
      return null;
    });
    const panel = new BottomPanelState(() => {});
    panel.show(chat('s1'));
    await settle();
    const view = fakeView();
    await panel.respawn(panel.terms[0]!, view);
    expect(view.state).toBe('exited');
    expect(panel.termError).toBe('that terminal has closed');
  });

  it('shows a terminal the core no longer has as ended, and keeps the tabs when the list is not answered', async () => {
    let listed: unknown[] = [{ id: 'a', n: 1, busy: null, exited: false }];
    let down = false;
    core((cmd) => {
      if (cmd === 'term_list') {
        if (down) throw new Error('The connection to Lumo was lost before it answered.');
        return listed;
      }
      return null;
    });
    const ended: string[] = [];
    const panel = new BottomPanelState(
      () => {},
      (id) => ended.push(id),
    );
    panel.show(chat('s1'));
    await settle();
    panel.select('t:a');
    down = true;
    await panel.loadTerms();
    expect(panel.terms).toEqual([{ id: 'a', n: 1, busy: null, exited: false }]);
    // Its shell ended while the page heard nothing of it.
    down = false;
    listed = [];
    await panel.loadTerms();
    expect(panel.terms).toEqual([{ id: 'a', n: 1, busy: null, exited: true }]);
    expect(ended).toEqual(['a']);
    expect(panel.selected).toBe('t:a');
    // Told once: it stays ended, as a shell whose end was heard does.
    await panel.loadTerms();
    expect(ended).toEqual(['a']);
    expect(panel.terms.map((t) => t.exited)).toEqual([true]);
  });

  it('shows a run refusal under the bar and clears it on the next action', async () => {
    let refuse = true;
    core((cmd) => {
      if (cmd === 'run_start' && refuse)
        throw new Error(
          "Error: Error: No run command yet — set the team's ([scripts] run in .lumo/settings.toml) or yours in Setup & Run.",
        );
      if (cmd === 'run_status') return { state: 'idle', cmd: null, source: null, ports: null };
      return null;
    });
    const panel = new BottomPanelState(() => {});
    panel.show(chat('s1'));
    await panel.runAction('run_start');
    expect(panel.runError).toBe(
      "No run command yet — set the team's ([scripts] run in .lumo/settings.toml) or yours in Setup & Run.",
    );
    refuse = false;
    await panel.runAction('run_start');
    expect(panel.runError).toBe('');
  });
});
