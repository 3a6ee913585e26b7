// @vitest-environment happy-dom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../../lib/bridge';
import { fakeCore } from '../../test/FakeSocket';
import WithPageState from '../../test/WithPageState.svelte';
import FilesPanel from './FilesPanel.svelte';

let shown: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  useBridge(null);
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

/** A flat workspace whose files the test adds to; `asked` counts the file lists it gave. */
function flatCore(files: string[]) {
  const core = { files, asked: 0 };
  const { client } = fakeCore((cmd) => {
    if (cmd === 'workspace_tree') return core.files.map((path) => ({ name: path, path, dir: false }));
    if (cmd === 'workspace_files') {
      core.asked++;
      return [...core.files];
    }
    return null;
  });
  useBridge(client);
  return core;
}

function show() {
  const target = document.createElement('div');
  document.body.append(target);
  shown = mount(WithPageState, {
    target,
    props: {
      view: FilesPanel,
      props: {
        folder: '/p',
        wsId: 'main',
        visible: true,
        dir: '/p',
        stamp: 0,
        changes: [],
        activePath: null,
        busy: false,
        showFolder: null,
        onOpen: () => {},
        onChanged: () => {},
      },
    },
  });
  flushSync();
  const filter = (text: string) => {
    const field = document.querySelector<HTMLInputElement>('input[aria-label="Filter files"]')!;
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };
  const refresh = () => {
    document.querySelector<HTMLButtonElement>('button[aria-label="Refresh"]')!.click();
    flushSync();
  };
  const matches = () =>
    [...document.querySelectorAll('[aria-label="Matching files"] [data-path]')].map((row) =>
      row.getAttribute('data-path'),
    );
  return { filter, refresh, matches };
}

describe('the Files tab', () => {
  it("lists the filter's matches again after a refresh, even one made while the list was on its way", async () => {
    const core = flatCore(['a.txt', 'b.md']);
    const panel = show();
    await settle();
    // The refresh comes before the first list is back: that answer is dropped, and a new one asked.
    panel.filter('txt');
    panel.refresh();
    await settle();
    expect(panel.matches()).toEqual(['a.txt']);

    core.files.push('c.txt');
    panel.refresh();
    await settle();
    expect(panel.matches()).toEqual(['a.txt', 'c.txt']);
    expect(document.body.textContent).not.toContain('Searching…');
  });
});
