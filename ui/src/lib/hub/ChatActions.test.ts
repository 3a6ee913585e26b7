import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { ChatActions } from './ChatActions.svelte';
import { HubState } from './HubState.svelte';
import type { Session } from './records';

afterEach(() => useBridge(null));

/** A shell whose dialogs answer `answers` in turn; the questions asked, and the files looked for. */
function shell(answers: boolean[], gone: string[]) {
  const asked: { message: unknown; okLabel: unknown }[] = [];
  const checked: unknown[] = [];
  const { client } = fakeCore((cmd, args) => {
    if (cmd === 'plugin:dialog|message') {
      asked.push({ message: args.message, okLabel: args.okLabel });
      return answers.shift() ?? false;
    }
    if (cmd === 'paths_missing') {
      checked.push(args.paths);
      return gone;
    }
    return null;
  });
  useBridge(client);
  return { asked, checked };
}

const retry = (changed: number, paths: string[]) => ({ text: 'fix it', paths, changed });

describe('retrying a failed request', () => {
  it('asks about the changed files first, and stops there on no', async () => {
    const { asked, checked } = shell([false], []);
    const actions = new ChatActions(new HubState());
    expect(await actions.retryPaths(retry(2, ['/p/a.png']))).toBeNull();
    expect(asked).toEqual([{ message: 'This turn changed 2 files before it failed. Retry anyway?', okLabel: 'Retry' }]);
    expect(checked).toEqual([]);
  });

  it('sends again without the attached files that are gone, once the user agrees', async () => {
    const { asked, checked } = shell([true, true], ['/p/b.png', 'C:\\p\\c.txt']);
    const actions = new ChatActions(new HubState());
    const paths = ['/p/a.png', '/p/b.png', 'C:\\p\\c.txt'];
    expect(await actions.retryPaths(retry(1, paths))).toEqual(['/p/a.png']);
    expect(checked).toEqual([paths]);
    expect(asked.map((a) => a.message)).toEqual([
      'This turn changed 1 file before it failed. Retry anyway?',
      "b.png, c.txt aren't there any more.",
    ]);
    expect(asked[1]?.okLabel).toBe('Retry without them');

    // Nothing changed and nothing gone: nothing to ask.
    const quiet = shell([], []);
    expect(await actions.retryPaths(retry(0, ['/p/a.png']))).toEqual(['/p/a.png']);
    expect(quiet.asked).toEqual([]);
  });
});

describe('a request sent by a button (Continue, Retry, Fix conflicts)', () => {
  it("goes to the chat alone, and the box keeps the user's text and files", async () => {
    const hub = new HubState();
    const sent: unknown[] = [];
    const { client } = fakeCore((cmd, args) => {
      if (cmd !== 'chat_send') return null;
      // What the box holds as the request goes.
      sent.push({ text: args.text, paths: args.paths, box: hub.compose.draft, files: hub.compose.draftPaths });
      return { mode: 'sent' };
    });
    useBridge(client);
    hub.folder = '/p';
    hub.active = { id: 's1' } as Session;
    hub.compose.draft = 'my half-typed thought';
    hub.compose.draftPaths = ['/p/a.png'];
    const actions = new ChatActions(hub);
    await actions.sendBesideDraft('Merge main in and resolve the conflicts.');
    // A failed request sent again goes with its own files. (The fake core's empty answers to the
    // send's refresh took the chat away.)
    hub.folder = '/p';
    hub.active = { id: 's1' } as Session;
    hub.compose.draft = 'my half-typed thought';
    hub.compose.draftPaths = ['/p/a.png'];
    await actions.retry('fix it', ['/p/b.txt']);
    const box = { box: 'my half-typed thought', files: ['/p/a.png'] };
    expect(sent).toEqual([
      { text: 'Merge main in and resolve the conflicts.', paths: [], ...box },
      { text: 'fix it', paths: ['/p/b.txt'], ...box },
    ]);
  });
});

describe('"/model" and "/effort" typed in the box', () => {
  const catalog = {
    models: [
      { id: 'opus', label: 'Opus' },
      { id: 'sonnet', label: 'Sonnet' },
      { id: 'haiku', label: 'Haiku' },
    ],
    effort_levels: ['low', 'high'],
  };

  function chat() {
    const calls: string[] = [];
    const { client } = fakeCore((cmd) => {
      calls.push(cmd);
      return cmd === 'models_catalog' ? catalog : null;
    });
    useBridge(client);
    const hub = new HubState();
    hub.folder = '/p';
    hub.active = { id: 's1', harness: 'claude' } as Session;
    return { actions: new ChatActions(hub), calls };
  }

  it('open the menu to pick from when the text names no single one, and set nothing', async () => {
    const cases: ['model' | 'effort', string][] = [
      ['model', ''],
      ['model', 'nothing-like-it'],
      ['model', 's'], // sonnet and haiku both hold it
      ['effort', ''],
      ['effort', 'extreme'],
    ];
    for (const [setting, arg] of cases) {
      const { actions, calls } = chat();
      expect(await actions.settingCommand(setting, arg, `/${setting} ${arg}`.trim())).toBe(false);
      expect(actions.openMenu, `/${setting} ${arg}`).toBe(setting);
      expect(calls.filter((c) => c.startsWith('session_set_') || c === 'chat_command_log')).toEqual([]);
    }
  });

  it('leave the menus closed for an effort when the agent has no effort levels', async () => {
    const { client } = fakeCore((cmd) => (cmd === 'models_catalog' ? { ...catalog, effort_levels: [] } : null));
    useBridge(client);
    const hub = new HubState();
    hub.folder = '/p';
    hub.active = { id: 's1', harness: 'claude' } as Session;
    const actions = new ChatActions(hub);
    expect(await actions.settingCommand('effort', 'high', '/effort high')).toBe(false);
    expect(actions.openMenu).toBeNull();
  });

  it('set the one named, leaving the menus closed', async () => {
    for (const [setting, arg] of [
      ['model', 'HAIKU'],
      ['effort', 'High'],
    ] as const) {
      const { actions, calls } = chat();
      expect(await actions.settingCommand(setting, arg, `/${setting} ${arg}`)).toBe(true);
      expect(actions.openMenu).toBeNull();
      expect(calls).toContain(`session_set_${setting}`);
    }
  });
});
