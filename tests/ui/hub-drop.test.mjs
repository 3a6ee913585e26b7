// End-to-end test of files dragged onto the hub against `lumo --headless` in headless Chromium:
// over the open chat the column says "Drop to attach" and a drop there attaches the files to the
// chat's draft; a drop over the sidebar attaches nothing; with the Create dialog open the files
// go to the dialog, not to the chat.

import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeGitProject, openChatInHub, openHubHome, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

describe('dropping files on the hub', () => {
  let browser;
  let lumo;
  let project;
  let page;
  let problems;

  before(async () => {
    project = makeGitProject();
    writeFileSync(path.join(project, 'notes.txt'), 'a note\n');
    lumo = await startLumo({
      prepare: (home) => {
        writeSettingsFile(home, {
          onboarded: true,
          recent_projects: [{ folder: project, name: 'shop' }],
        });
        const ts = Date.UTC(2026, 0, 5, 9, 0, 0);
        writeChatOnDisk(home, project, {
          sid: 'chat-drop',
          title: 'A chat to drop on',
          entries: [
            { kind: 'user', ts, text: 'Hello' },
            { kind: 'agent', ts: ts + 1000, text: 'Hi there' },
          ],
        });
      },
    });
    browser = await launchBrowser();
    ({ page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub')));
    await openChatInHub(page, project, 'chat-drop');
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  /** Drags a file named by `file` to the middle of `selector` and, with `drop`, lets it go there. */
  async function drag(selector, file, { drop }) {
    await page.evaluate(
      ({ selector, file, drop }) => {
        const target = document.querySelector(selector);
        const r = target.getBoundingClientRect();
        const at = {
          clientX: r.left + r.width / 2,
          clientY: r.top + r.height / 2,
        };
        const transfer = new DataTransfer();
        transfer.items.add(new File(['x'], file.split('/').pop(), { type: 'text/plain' }));
        transfer.setData('text/uri-list', `file://${file}`);
        const fire = (type) =>
          target.dispatchEvent(
            new DragEvent(type, {
              ...at,
              dataTransfer: transfer,
              bubbles: true,
              cancelable: true,
            }),
          );
        fire('dragover');
        if (drop) fire('drop');
      },
      { selector, file, drop },
    );
  }

  const chips = () => page.locator('[data-testid="composer"] [data-testid="attachment"]');
  const file = () => path.join(project, 'notes.txt');

  test('over the chat the column says where the files go, and a drop attaches them to the draft', async () => {
    await drag('[data-testid="transcript"], .transcript', file(), {
      drop: false,
    });
    await page.getByText('Drop to attach').waitFor();
    await drag('[data-testid="transcript"], .transcript', file(), {
      drop: true,
    });
    await page.getByText('Drop to attach').waitFor({ state: 'detached' });
    await chips().filter({ hasText: 'notes.txt' }).waitFor();
    // The message box takes the focus for the words that go with them.
    await page.waitForFunction(() => document.activeElement?.closest('[data-testid="composer"]') !== null);

    // The same file again stays one attachment; a drop over the sidebar attaches nothing.
    await drag('[data-testid="transcript"], .transcript', file(), {
      drop: true,
    });
    await drag('nav.sidebar', path.join(project, 'README.md'), { drop: true });
    await page.getByText('Drop to attach').waitFor({ state: 'detached' });
    assert.deepEqual(await chips().locator('.name').allInnerTexts(), ['notes.txt']);
    assert.deepEqual(problems, []);
  });

  test('with the Create dialog open the files go to the dialog, not to the chat', async () => {
    await page.keyboard.press('Control+N');
    const sheet = page.getByRole('dialog', { name: 'Create' });
    await sheet.waitFor();
    await drag('[role="dialog"][aria-label="Create"]', path.join(project, 'README.md'), { drop: true });
    await sheet.getByTestId('attachment').filter({ hasText: 'README.md' }).waitFor();
    assert.equal(await page.getByText('Drop to attach').count(), 0);
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });
    assert.deepEqual(await chips().locator('.name').allInnerTexts(), ['notes.txt']);
    assert.deepEqual(problems, []);
  });
});
