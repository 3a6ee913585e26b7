// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { confirm, openDialog } from './dialogs';
import { pageDialogs, typedFolder } from './pageDialogs.svelte';

const kRefusal = 'The file dialog needs a desktop window; open Lumo on the desktop or type the path.';

function shellWithoutDialogs(): void {
  const { client } = fakeCore((cmd) => {
    if (cmd.startsWith('plugin:dialog|')) throw new Error(kRefusal);
    return null;
  });
  useBridge(client);
}

const tick = () => new Promise((r) => setTimeout(r, 0));

let unhost: (() => void) | null = null;
afterEach(() => {
  unhost?.();
  unhost = null;
  useBridge(null);
});

describe('dialogs where the shell shows none', () => {
  it('passes the refusal on when no view shows the page its own', async () => {
    shellWithoutDialogs();
    await expect(openDialog({ directory: true })).rejects.toThrow(kRefusal);
    await expect(confirm('Go on?')).rejects.toThrow(kRefusal);
  });

  it('asks for a folder as a typed path, files stay refused, and questions are asked in the page', async () => {
    shellWithoutDialogs();
    unhost = pageDialogs.host();
    await expect(openDialog({ multiple: true })).rejects.toThrow(kRefusal);

    const folder = openDialog({ title: 'Open a project folder', directory: true, multiple: true });
    await tick();
    expect(pageDialogs.current).toMatchObject({ kind: 'path', title: 'Open a project folder', why: kRefusal });
    pageDialogs.answer('/home/me/p');
    await expect(folder).resolves.toEqual(['/home/me/p']);

    const question = confirm('Remove it?', { okLabel: 'Remove' });
    const second = confirm('And this?');
    await tick();
    expect(pageDialogs.current).toMatchObject({
      kind: 'confirm',
      text: 'Remove it?',
      okLabel: 'Remove',
      cancelLabel: 'No',
    });
    pageDialogs.answer(true);
    await expect(question).resolves.toBe(true);
    expect(pageDialogs.current).toMatchObject({ text: 'And this?' });

    // The view going away answers what still waits as cancelled.
    unhost();
    unhost = null;
    await expect(second).resolves.toBe(false);
    expect(pageDialogs.current).toBeNull();
  });
});

describe("the page's folder question", () => {
  it('answers with a typed folder only once the core finds it there', async () => {
    let check: (paths: string[]) => string[] = () => [];
    const { client } = fakeCore((cmd, args) => {
      if (cmd.startsWith('plugin:dialog|')) throw new Error(kRefusal);
      if (cmd === 'paths_missing') return check(args.paths as string[]);
      return null;
    });
    useBridge(client);
    unhost = pageDialogs.host();
    const cases: [(paths: string[]) => string[], string | null, string | null][] = [
      [() => [], null, '/home/me/p'],
      [(paths) => paths, 'There is no folder at /home/me/p', null],
      [
        () => {
          throw new Error('The core is busy.');
        },
        'The core is busy.',
        null,
      ],
    ];
    for (const [answer, problem, chosen] of cases) {
      check = answer;
      const folder = openDialog({ directory: true });
      await tick();
      expect(await pageDialogs.answerFolder('/home/me/p')).toBe(problem);
      await expect(folder).resolves.toBe(chosen);
    }
  });
});

describe('typedFolder', () => {
  it.each([
    ['  /home/me/p  ', { path: '/home/me/p' }],
    ['"/home/me/my project"', { path: '/home/me/my project' }],
    ['C:\\Users\\me', { path: 'C:\\Users\\me' }],
    ['\\\\server\\share', { path: '\\\\server\\share' }],
    ['   ', { error: 'Type the path of a folder.' }],
    ['code/p', { error: 'Type the folder\'s full path, not "code/p".' }],
    ['~/p', { error: 'Type the folder\'s full path, not "~/p".' }],
  ])('%j', (text, read) => {
    expect(typedFolder(text)).toEqual(read);
  });
});
