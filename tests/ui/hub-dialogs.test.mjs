// End-to-end test of the hub's dialogs where the shell has no desktop window (`lumo --headless`
// in headless Chromium): "Open folder…" asks for the folder's path in the page, a good one opens
// the project like a chosen folder would, and a missing one ends in a notice; a question (deleting
// a chat) is asked in the page; Escape in the Create dialog's folder ask closes only the ask.

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeGitProject, openHubHome, writeChatOnDisk } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

const kBridge = 'assets/bridge.js';

let browser;
let lumo;
let project;
let chatProject;

before(async () => {
  browser = await launchBrowser();
  project = makeGitProject();
  // A second project with two chats, for the question (a workspace with one lists it in its own row).
  chatProject = makeGitProject();
  lumo = await startLumo({
    prepare: (home) => {
      const entries = [
        { kind: 'user', ts: Date.UTC(2026, 0, 5, 9, 0, 0), text: 'Hello' },
        { kind: 'agent', ts: Date.UTC(2026, 0, 5, 9, 0, 2), text: 'Hi there' },
      ];
      writeChatOnDisk(home, chatProject, { sid: 'chat-doomed', title: 'A chat to delete', entries });
      const later = entries.map((e) => ({ ...e, ts: e.ts + 60_000 }));
      writeChatOnDisk(home, chatProject, { sid: 'chat-kept', title: 'A chat to keep', entries: later });
    },
  });
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
  for (const folder of [project, chatProject]) if (folder) rmSync(folder, { recursive: true, force: true });
});

describe('dialogs without a desktop window', () => {
  test('"Open folder…" takes a typed path: a missing folder is a notice, a real one opens the project', async () => {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    try {
      // The sidebar's "Add a project" menu holds "Open folder…".
      const openFolder = async () => {
        await page.getByRole('button', { name: 'Add a project' }).click();
        await page.getByRole('menuitem', { name: 'Open folder…' }).click();
      };
      const ask = page.getByRole('dialog', { name: 'Open a project folder' });

      await openFolder();
      await ask.getByText('The file dialog needs a desktop window').waitFor();
      const missing = path.join(project, 'no-such-folder');
      await ask.getByLabel('Folder path').fill(missing);
      await ask.getByRole('button', { name: 'Open' }).click();
      await page.getByText(`There is no folder at ${missing}`).waitFor();
      await ask.waitFor({ state: 'detached' });

      await openFolder();
      await ask.getByLabel('Folder path').fill(`  "${project}" `);
      await ask.getByRole('button', { name: 'Open' }).click();
      // A project without chats opens the new-chat sheet on it.
      const sheet = page.getByRole('dialog', { name: 'Create' });
      await sheet.waitFor();
      assert.equal(await sheet.locator('[data-menu="project"] > button').getAttribute('title'), project);

      // Escape cancels the typed path without a word.
      await page.keyboard.press('Escape');
      await sheet.waitFor({ state: 'detached' });
      await openFolder();
      await ask.getByLabel('Folder path').press('Escape');
      await ask.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test("Escape in the Create dialog's folder ask closes only the ask, the sheet keeps what was typed", async () => {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    try {
      await page.keyboard.press('Control+N');
      const sheet = page.getByRole('dialog', { name: 'Create' });
      await sheet.getByLabel('First request').fill('Tidy the readme');
      await sheet.locator('[data-menu="project"] > button').click();
      await sheet.getByRole('button', { name: 'Open folder…' }).click();
      const ask = page.getByRole('dialog', { name: 'Open a project folder' });
      await ask.getByLabel('Folder path').fill(project);
      await ask.getByLabel('Folder path').press('Escape');
      await ask.waitFor({ state: 'detached' });
      assert.equal(await sheet.getByLabel('First request').inputValue(), 'Tidy the readme');
      // The next Escape is the sheet's own.
      await page.keyboard.press('Escape');
      await sheet.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test('a question is asked in the page: its cancel keeps the chat, its OK deletes it', async () => {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    try {
      await page.evaluate(
        async ({ kBridge, folder }) => {
          const bridge = await import(new URL(kBridge, location.href).href);
          await bridge.invokeCommand('lumo_set_active', { folder });
        },
        { kBridge, folder: chatProject },
      );
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      // The workspace lists its latest chat; the chat's own row is behind its chats toggle.
      await page.locator(`.project[data-folder="${chatProject}"] .row.ws .count`).first().click();
      const row = page.locator('nav.sidebar .row.chat[data-sid="chat-doomed"]');
      const question = page.getByRole('alertdialog');
      for (const answer of ['Cancel', 'Delete']) {
        await row.click({ button: 'right' });
        await page.getByRole('menuitem', { name: 'Delete' }).click();
        await question.getByText('Delete "A chat to delete"?').waitFor();
        await question.getByRole('button', { name: answer }).click();
        await question.waitFor({ state: 'detached' });
      }
      await row.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });
});
