// End-to-end test of the hub's dialogs where the shell has no desktop window (`lumo --headless`
// in headless Chromium): "Open folder…" asks for the folder's path in the page, a good one opens
// the project like a chosen folder would, and a missing one ends in a notice.

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeGitProject, openHubHome } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

let browser;
let lumo;
let project;

before(async () => {
  browser = await launchBrowser();
  project = makeGitProject();
  lumo = await startLumo({});
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
  if (project) rmSync(project, { recursive: true, force: true });
});

describe('dialogs without a desktop window', () => {
  test('"Open folder…" takes a typed path: a missing folder is a notice, a real one opens the project', async () => {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    try {
      const home = page.getByTestId('home');
      const ask = page.getByRole('dialog', { name: 'Open a project folder' });

      await home.getByRole('button', { name: 'Open folder…' }).click();
      await ask.getByText('The file dialog needs a desktop window').waitFor();
      const missing = path.join(project, 'no-such-folder');
      await ask.getByLabel('Folder path').fill(missing);
      await ask.getByRole('button', { name: 'Open' }).click();
      await page.getByText(`There is no folder at ${missing}`).waitFor();
      await ask.waitFor({ state: 'detached' });

      await home.getByRole('button', { name: 'Open folder…' }).click();
      await ask.getByLabel('Folder path').fill(`  "${project}" `);
      await ask.getByRole('button', { name: 'Open' }).click();
      // A project without chats opens the new-chat sheet on it.
      const sheet = page.getByRole('dialog', { name: 'New chat' });
      await sheet.waitFor();
      assert.equal(await sheet.locator('select').first().inputValue(), project);

      // Escape cancels the typed path without a word.
      await sheet.getByRole('button', { name: 'Cancel' }).click();
      await home.getByRole('button', { name: 'Open folder…' }).click();
      await ask.getByLabel('Folder path').press('Escape');
      await ask.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });
});
