// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { hubCore } from '../../test/hubCore';
import { HubState } from './HubState.svelte';
import type { Session } from './records';

afterEach(() => useBridge(null));

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

interface CoreOptions {
  status?: string;
  confirm?: boolean;
  busy?: string[];
  /** What `session_hide` answers: the chat that takes the closed one's place. */
  next?: Session | null;
}

/** A hub on project "/p" with chat "s1" open, and the commands of a close that the core got. */
async function hubWithChat({ status = 'idle', confirm = false, busy = [], next = null }: CoreOptions) {
  let active: Session | null = { id: 's1', status, title: 'One' };
  // Only what a close or a rename sent.
  const calls: [string, unknown][] = [];
  const closing = ['chat_busy', 'chat_end', 'session_hide', 'session_rename'];
  hubCore(
    () => active,
    (cmd, args) => {
      if (closing.includes(cmd)) calls.push([cmd, args]);
      switch (cmd) {
        case 'lumo_config_get':
          return { confirm_close_running: confirm };
        case 'chat_busy':
          return busy;
        case 'session_hide':
          active = next;
          return next;
        case 'transcript_since':
          return { rows: [], offset: 0, gen: 1 };
        default:
          return undefined;
      }
    },
  );
  const hub = new HubState();
  await hub.fullRefresh();
  hub.layout.setView('hub');
  return { hub, calls, names: () => calls.map(([cmd]) => cmd) };
}

describe("closing a chat's tab", () => {
  it('ends and hides a working chat without a question when the setting is off and nothing else runs', async () => {
    const { hub, names } = await hubWithChat({ status: 'running' });
    await hub.tabs.close('s1');
    expect(hub.tabs.question).toBeNull();
    expect(names()).toEqual(['chat_busy', 'chat_end', 'session_hide']);
    // No other chat took its place: the hub went home.
    expect([hub.active, hub.shownView]).toEqual([null, 'home']);
  });

  it('asks about a working agent first, then about what still runs, and closes once both are answered', async () => {
    const { hub, names } = await hubWithChat({
      status: 'running',
      confirm: true,
      busy: ['Terminal 1\n~/p', 'Run script'],
    });
    await hub.tabs.close('s1');
    expect(hub.tabs.question).toEqual({ sid: 's1', kind: 'running' });
    expect(names()).toEqual([]);
    await hub.tabs.close('s1', { confirmed: true });
    expect(hub.tabs.question).toEqual({
      sid: 's1',
      kind: 'busy',
      text: 'Terminal 1, Run script are still running — stop them?',
    });
    await hub.tabs.close('s1', { confirmed: true, stopAnswered: true });
    expect([hub.tabs.question, names()]).toEqual([null, ['chat_busy', 'chat_end', 'session_hide']]);
  });

  it('"Keep" drops the question and closes nothing', async () => {
    const { hub, names } = await hubWithChat({ busy: ['Terminal 1'] });
    await hub.tabs.close('s1');
    expect(hub.tabs.question?.kind).toBe('busy');
    hub.tabs.dropQuestion();
    expect([hub.tabs.question, hub.active?.id, names()]).toEqual([null, 's1', ['chat_busy']]);
  });

  it("stays in the chat view when another chat of the workspace takes the closed one's place", async () => {
    const { hub } = await hubWithChat({ next: { id: 's2', status: 'idle', title: 'Two' } });
    await hub.tabs.close('s1');
    expect([hub.active?.id, hub.shownView]).toEqual(['s2', 'hub']);
  });
});

describe("renaming a chat's tab", () => {
  it('renames to the trimmed title, and an empty one renames nothing', async () => {
    const { hub, calls } = await hubWithChat({});
    hub.tabs.startRename('s1');
    await hub.tabs.rename('s1', '   ');
    expect([hub.tabs.renaming, calls]).toEqual([null, []]);
    await hub.tabs.rename('s1', '  Better  ');
    expect(calls).toEqual([['session_rename', { folder: '/p', sid: 's1', title: 'Better' }]]);
  });
});

describe('the file tabs of the open chat', () => {
  afterEach(() => localStorage.clear());

  it('come back with the file that was open, follow the chats, and Ctrl+W closes the open file first', async () => {
    const stored = { '/p\0main': { tabs: [{ path: 'a.ts' }, { path: 'b.ts', preview: true }], on: 'b.ts' } };
    localStorage.setItem('lumo.fileTabs', JSON.stringify(stored));
    const { hub, names } = await hubWithChat({});
    expect(hub.openFile).toEqual({ path: 'b.ts' });
    expect(hub.tabs.list.map((tab) => `${tab.kind}:${tab.title}`)).toEqual(['chat:One', 'file:a.ts', 'file:b.ts']);
    expect(hub.tabs.current).toBe(2);
    await hub.tabs.closeActive();
    expect([hub.openFile, names()]).toEqual([{ path: 'a.ts' }, []]);
    expect(JSON.parse(localStorage.getItem('lumo.fileTabs')!)).toEqual({
      '/p\0main': { tabs: [{ path: 'a.ts', preview: false }], on: 'a.ts' },
    });
    // Back to the chat: the file keeps its tab, and the next Ctrl+W is the chat's.
    hub.leaveFile();
    expect([hub.tabs.current, hub.tabs.files.length]).toEqual([0, 1]);
  });

  it("ask the open file's view before a tab, Ctrl+W, another file or another chat takes its place", async () => {
    const { hub } = await hubWithChat({});
    // The view holds every leave, as it does with unsaved edits.
    const held: { action: () => void; stayed?: () => void }[] = [];
    hub.fileLeave = (action, stayed) => void held.push({ action, stayed });
    hub.showFile({ path: 'a.ts' });

    await hub.tabs.select({ kind: 'chat', id: 's1', title: 'One' });
    expect(hub.openFile).toEqual({ path: 'a.ts' });
    held.pop()!.action();
    expect(hub.openFile).toBeNull();

    hub.showFile({ path: 'a.ts' });
    await hub.tabs.closeActive();
    expect(hub.tabs.files.map((tab) => tab.path)).toEqual(['a.ts']);
    held.pop()!.action();
    expect([hub.openFile, hub.tabs.files]).toEqual([null, []]);

    // Another file (from Changes or Go to file) waits too; the same file at another line does not.
    hub.showFile({ path: 'a.ts' });
    hub.showFile({ path: 'a.ts', line: 4 });
    expect(hub.openFile).toEqual({ path: 'a.ts', line: 4 });
    hub.showFile({ path: 'c.ts' });
    expect(hub.openFile?.path).toBe('a.ts');
    held.pop()!.action();
    expect(hub.openFile).toEqual({ path: 'c.ts' });

    // A chat opened elsewhere (the sidebar, say) waits too; staying keeps the file and opens nothing.
    const opening = hub.openChat('/p', 's2', 'sidebar');
    await settle();
    held.pop()!.stayed!();
    expect(await opening).toBe(false);
    expect(hub.openFile).toEqual({ path: 'c.ts' });
    expect(hub.pendingSid).toBeNull();
  });
});
