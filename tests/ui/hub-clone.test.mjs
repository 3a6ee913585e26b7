// End-to-end test of cloning from the hub's "Create" dialog and from its list's clone form against `lumo --headless` in headless
// Chromium: the repository is a local bare one, reached through GitHub's address because the
// test's git rewrites that address to the local folder, so nothing leaves the machine.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invoke, makeGitProject, openHubHome } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo, waitShowing } from './lumo.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');

let browser;
let lumo;
let source;
let remotes;
let into;

before(async () => {
  browser = await launchBrowser();
  source = makeGitProject();
  remotes = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'lumo-clone-remotes-')));
  into = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'lumo-clone-into-')));
  execFileSync('git', ['clone', '-q', '--bare', source, path.join(remotes, 'demo.git')]);
  lumo = await startLumo({
    prepare: (home) =>
      writeFileSync(
        path.join(home, '.gitconfig'),
        `[url "file://${remotes}/"]\n\tinsteadOf = https://github.com/octo/\n`,
      ),
  });
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
  for (const folder of [source, remotes, into]) if (folder) rmSync(folder, { recursive: true, force: true });
});

describe('cloning from the create dialog', () => {
  test('clones a repository into the chosen folder and makes it the project', async () => {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    try {

      await page.getByRole('button', { name: 'Create', exact: true }).click();
      const sheet = page.getByRole('dialog', { name: 'Create' });
      const projectButton = sheet.locator('[data-menu="project"] > button');
      await projectButton.click();
      await sheet.getByRole('button', { name: 'Clone GitHub repo…' }).click();
      const form = page.getByTestId('clone-form');
      await form.getByLabel('Repository').fill('-octo/demo');
      await form.getByLabel('Clone into').fill(into);
      await form.getByRole('button', { name: 'Clone' }).click();
      await form.getByRole('alert').filter({ hasText: "That isn't a GitHub link." }).waitFor();

      await form.getByLabel('Repository').fill('https://github.com/octo/demo');
      await form.getByText(`Clones into ${into}/demo`).waitFor();
      mkdirSync(screenshots, { recursive: true });
      await page.screenshot({ path: path.join(screenshots, 'hub-clone-form.png') });
      await form.getByRole('button', { name: 'Clone' }).click();
      await waitShowing(form, async () => `the form: ${JSON.stringify(await form.innerText())}`, { state: 'detached' });
      const target = path.join(into, 'demo');
      assert.ok(existsSync(path.join(target, '.git')), 'the clone has its repository');
      assert.ok(existsSync(path.join(target, 'src', 'app.ts')), 'the clone has its files');
      // The new clone is the dialog's project, tagged new.
      assert.equal(await projectButton.getAttribute('title'), target);
      assert.equal(await projectButton.locator('.tag').innerText(), 'new');

      // A second clone of the same repository finds its folder taken.
      await projectButton.click();
      await sheet.getByRole('button', { name: 'Clone GitHub repo…' }).click();
      await form.getByLabel('Repository').fill('octo/demo');
      await form.getByRole('button', { name: 'Clone' }).click();
      await form
        .getByRole('alert')
        .filter({ hasText: 'A folder with that name is already there — pick another place.' })
        .waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });
});

describe("cloning from the list's clone form", () => {
  test('clones beside the active project and opens the clone as a project', async () => {
    const parent = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'lumo-clone-beside-')));
    // The active project: a repository, so that no history offer stands in the way.
    const anchor = path.join(parent, 'anchor');
    execFileSync('git', ['clone', '-q', source, anchor]);
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    try {
      await invoke(page, 'lumo_set_active', { folder: anchor });
      await page.reload();
      await page.waitForSelector(`.project[data-folder="${anchor}"]`);
      await page.getByRole('button', { name: 'Add a project' }).click();
      await page.getByRole('menuitem', { name: 'Clone GitHub repo…' }).click();
      const form = page.getByTestId('sidebar-clone');
      const field = form.getByPlaceholder('owner/repo or GitHub URL');
      assert.ok(await form.getByRole('button', { name: 'Clone…' }).isDisabled(), 'Clone… with nothing typed');
      await field.fill('  https://github.com/octo/demo ');
      await field.press('Enter');
      await form.waitFor({ state: 'detached' });
      // The clone, made a project, opens in the new chat dialog.
      const target = path.join(parent, 'demo');
      const project = page.getByRole('dialog', { name: 'Create' }).locator('[data-menu="project"] > button');
      await page.waitForFunction(
        (want) => document.querySelector('[role="dialog"] [data-menu="project"] > button')?.title === want,
        target,
      );
      assert.equal(await project.getAttribute('title'), target);
      assert.ok(existsSync(path.join(target, '.git')), 'the clone has its repository');
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
      rmSync(parent, { recursive: true, force: true });
    }
  });
});
