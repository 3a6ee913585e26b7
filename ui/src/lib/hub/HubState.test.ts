// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { kConnectionLost, useBridge } from '../bridge';
import type { CoreHandler } from '../../test/FakeSocket';
import { hubCore as core, page } from '../../test/hubCore';
import { HubState } from './HubState.svelte';
import { collectNotices } from '../../test/collectNotices';
import type { Session } from './records';
import type { Entry } from './transcript';

afterEach(() => useBridge(null));

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function chat(id: string, status = 'idle'): Session {
  return { id, status, title: id } as unknown as Session;
}

describe('the hub state', () => {
  it("reads a newly active chat's lists, and ends a turn's live rows once its transcript is read", async () => {
    core(
      () => chat('s1', 'running'),
      (cmd) => {
        if (cmd === 'tasks_read') return JSON.stringify({ tasks: [{ id: 't', title: 'Do', status: 'in_progress' }] });
        if (cmd === 'checkpoints_list')
          return [
            { n: 1, ts: 1 },
            { n: 3, ts: 3 },
            { n: 2, ts: 2 },
          ];
        if (cmd === 'workspace_files') return { files: ['a.ts'] };
        if (cmd === 'session_live') return [{ kind: 'text', seq: 1, text: 'Hel' }];
        return undefined;
      },
    );
    const hub = new HubState();
    await hub.refresh('active');
    await settle();
    expect(hub.sid).toBe('s1');
    expect(hub.side.tasks.map((t) => [t.title, t.status])).toEqual([['Do', 'ongoing']]);
    expect(hub.side.checkpoints.map((c) => c.n)).toEqual([3, 2, 1]);
    expect(hub.side.files).toEqual(['a.ts']);
    expect(hub.transcript.live.map((r) => r.text)).toEqual(['Hel']);

    hub.events.onSessionEvent({ sid: 's1', event: { kind: 'text', seq: 2, text: 'lo' } });
    hub.events.onSessionEvent({
      sid: 's1',
      event: { kind: 'tool', seq: 3, id: 'x', tool_kind: 'read', title: 'a.ts' },
    });
    expect(hub.transcript.live.map((r) => r.text ?? r.kind)).toEqual(['Hello', 'tool']);
    expect(hub.trees.lastActivity.s1).toContain('a.ts');
    hub.events.onSessionEvent({ sid: 's1', event: { kind: 'turn_done', seq: 4 } });
    expect(hub.trees.lastActivity.s1).toBeUndefined();
    expect(hub.transcript.live.length).toBe(2);
    await settle();
    await settle();
    expect(hub.transcript.live).toEqual([]);
  });

  it('keeps each chat its own draft when the user goes from one to another', async () => {
    let active = chat('s1');
    core(() => active);
    const hub = new HubState();
    await hub.refresh('active');
    hub.compose.draft = 'for one';
    hub.compose.draftPaths = ['/a.png'];
    active = chat('s2');
    await hub.refresh('active');
    expect([hub.compose.draft, hub.compose.draftPaths]).toEqual(['', []]);
    hub.compose.draft = 'for two';
    active = chat('s1');
    await hub.refresh('active');
    expect([hub.compose.draft, hub.compose.draftPaths]).toEqual(['for one', ['/a.png']]);
  });
});

describe("the composer's send", () => {
  async function hubOn(active: Session, handle: CoreHandler) {
    const calls = core(() => active, handle);
    const hub = new HubState();
    await hub.refresh('active');
    return { hub, calls };
  }

  it('steers or queues into a busy chat and remembers which for the key hint', async () => {
    for (const [queue, mode, steered] of [
      [false, 'steered', { s1: true }],
      [false, 'queued', { s1: false }],
      [true, 'queued', {}],
    ] as const) {
      const { hub, calls } = await hubOn(chat('s1', 'running'), (cmd) => (cmd === 'chat_send' ? { mode } : undefined));
      hub.compose.draft = '  more  ';
      await hub.compose.send({ queue });
      const sent = calls.filter(([cmd]) => cmd === 'chat_send').map(([, args]) => args);
      expect(sent).toEqual([{ folder: '/p', sid: 's1', text: 'more', paths: [], queue, at: null }]);
      expect([hub.compose.draft, hub.compose.steered]).toEqual(['', steered]);
    }
  });

  it('puts a request back into the box only when it never reached the agent', async () => {
    const cases: [string, string, boolean, boolean][] = [
      // what, the core's error, whether the transcript shows the request, put back
      ['refused before the turn', 'The agent is not installed.', false, true],
      ['failed after the turn began', 'The agent stopped.', true, false],
      ['connection lost before the answer', kConnectionLost, false, false],
    ];
    for (const [what, error, reached, back] of cases) {
      const shown = collectNotices();
      let rows: Entry[] = [];
      const { hub } = await hubOn(chat('s1'), (cmd) => {
        if (cmd === 'chat_send') {
          if (reached) rows = [{ kind: 'user', text: 'fix it', ts: Date.now() } as Entry];
          throw new Error(error);
        }
        if (cmd === 'transcript_since') return { rows, offset: 20, gen: 1 };
        return undefined;
      });
      hub.compose.draft = 'fix it';
      await hub.compose.send();
      shown.stop();
      expect([what, hub.compose.draft, hub.transcript.optimistic]).toEqual([what, back ? 'fix it' : '', []]);
      expect([what, shown.texts]).toEqual([what, reached ? [] : [error]]);
    }
  });

  it("runs /rename as a Lumo command, and a bare /rename opens the chat tab's title field", async () => {
    const { hub, calls } = await hubOn(chat('s1'), () => undefined);
    hub.compose.draft = '/rename';
    await hub.compose.send();
    expect([hub.compose.draft, hub.tabs.renaming]).toEqual(['', 's1']);
    hub.compose.draft = '/rename  Better name ';
    await hub.compose.send();
    const done = calls.filter(([cmd]) => cmd.startsWith('chat_') || cmd === 'session_rename');
    expect(done).toEqual([
      ['chat_command_log', { folder: '/p', sid: 's1', text: '/rename  Better name' }],
      ['session_rename', { folder: '/p', sid: 's1', title: 'Better name' }],
      ['chat_command_note', { folder: '/p', sid: 's1', text: 'Renamed → "Better name"' }],
    ]);
  });
});
