// End-to-end tests of the right pane's Files tab and of Go to file against `lumo --headless` in
// headless Chromium, on real git projects: the tree with its change badges and ignored files, the
// filter, making, renaming and moving to the bin from the menu (with the file tabs following),
// copying a path, the menu while a real Claude Code turn works in the workspace (offline, against
// the fake model server), and Go to file reaching another project's file.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { greetingEntries, makeGitProject, openChatInHub, openHubHome, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { endEach, kWaitMs, launchBrowser, pageUrl, startLumo } from './lumo.mjs';

/** The project of the tests: one commit, then a changed README, a changed src/app.ts, an untracked and an ignored file. */
function makeChangedProject() {
  const folder = makeGitProject();
  const git = (...args) => execFileSync('git', args, { cwd: folder });
  writeFileSync(path.join(folder, '.gitignore'), '*.log\n');
  git('add', '.gitignore');
  git('-c', 'user.name=Test', '-c', 'user.email=test@example.com', 'commit', '-q', '-m', 'ignore logs');
  writeFileSync(path.join(folder, 'README.md'), '# Demo\n\nMore.\n');
  writeFileSync(path.join(folder, 'src', 'app.ts'), 'export const x = 2;\n');
  writeFileSync(path.join(folder, 'new.txt'), 'new\n');
  writeFileSync(path.join(folder, 'debug.log'), 'log\n');
  mkdirSync(path.join(folder, 'lib', 'deep', 'inner'), { recursive: true });
  writeFileSync(path.join(folder, 'lib', 'deep', 'inner', 'note.md'), 'note\n');
  return folder;
}

/** Waits until `check` holds, polling; fails saying what it awaited. */
async function until(what, check) {
  const deadline = Date.now() + kWaitMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`waited ${kWaitMs} ms for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe('the Files tab and Go to file', () => {
  let browser;
  let project;
  let blog;
  let lumo;
  let page;
  const problems = [];
  const sid = randomUUID();
  const blogSid = randomUUID();

  before(async () => {
    project = makeChangedProject();
    blog = makeGitProject();
    mkdirSync(path.join(blog, 'posts'));
    writeFileSync(path.join(blog, 'posts', 'hello-post.md'), '# Hello\n');
    lumo = await startLumo({
      // The file manager is a stand-in first on the program's PATH that notes what it was asked to show.
      localBinFirst: true,
      prepare: (home) => {
        mkdirSync(path.join(home, '.local', 'bin'), { recursive: true });
        writeFileSync(path.join(home, '.local', 'bin', 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${home}/shown.txt'\n`);
        chmodSync(path.join(home, '.local', 'bin', 'xdg-open'), 0o755);
        writeSettingsFile(home, {
          onboarded: true,
          recent_projects: [
            { folder: project, name: 'shop' },
            { folder: blog, name: 'blog' },
          ],
        });
        const [hello, reply] = greetingEntries('Hi.');
        writeChatOnDisk(home, project, {
          sid,
          title: 'Shop chat',
          entries: [{ ...hello, text: 'Look in @lib/deep/inner/ please' }, reply],
        });
        writeChatOnDisk(home, blog, { sid: blogSid, title: 'Blog chat', entries: greetingEntries('Hello.') });
      },
    });
    browser = await launchBrowser();
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    ({ page } = await openHubHome(browser, pageUrl(lumo, 'hub')));
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    await openChatInHub(page, project, sid);
    await page.getByRole('tab', { name: 'Files' }).click();
  });

  after(async () => {
    await endEach(
      () => browser?.close(),
      () => lumo?.stop(),
      () => project && rmSync(project, { recursive: true, force: true }),
      () => blog && rmSync(blog, { recursive: true, force: true }),
    );
  });

  const panel = () => page.getByTestId('files-panel');
  const row = (p) => panel().locator(`.row[data-path="${p}"]`);
  const menu = () => panel().getByRole('menu', { name: 'File actions' });
  const fileView = (p) => page.locator(`[data-testid="file-view"][data-path="${p}"]`);

  test('a folder mentioned in a message shows in the tree, the folders above it opened', async () => {
    await page.getByRole('tab', { name: 'Changes' }).click();
    await page.locator('.bubble.user').getByRole('button', { name: '@lib/deep/inner/' }).click();
    await row('lib/deep/inner').waitFor();
    assert.equal(await page.getByRole('tab', { name: 'Files' }).getAttribute('aria-selected'), 'true');
    assert.equal(await row('lib').getAttribute('aria-expanded'), 'true');
    assert.equal(await row('lib/deep').getAttribute('aria-expanded'), 'true');
    assert.equal(await row('lib/deep/inner').getAttribute('aria-expanded'), 'false');
    await row('lib').click();
    await row('lib/deep').waitFor({ state: 'detached' });
  });

  test("shows the tree with each file's change, the ignored file tagged, and opens a file clicked", async () => {
    await row('src').waitFor();
    const badges = async (p) => (await row(p).locator('.badge').innerText()).replace(/\s/g, '');
    assert.equal(await badges('README.md'), 'M•');
    // An untracked file is new: "A", not committed yet.
    assert.equal(await badges('new.txt'), 'A•');
    assert.equal(await row('.gitignore').locator('.badge').count(), 0);
    assert.equal(await row('debug.log').getAttribute('title'), 'debug.log — gitignored');
    assert.equal(await row('debug.log').locator('.tag').innerText(), 'ignored');
    assert.equal(await row('src').locator('.dot').getAttribute('title'), 'Has changes');
    assert.equal(await row('src/app.ts').count(), 0);

    await row('src').click();
    await row('src/app.ts').click();
    await fileView('src/app.ts').waitFor();
    assert.equal(await row('src/app.ts').getAttribute('aria-selected'), 'true');
  });

  test('the filter lists the matching files flat, and says when none match', async () => {
    const filter = panel().getByRole('searchbox', { name: 'Filter files' });
    await filter.fill('READ');
    await panel().locator('.row.flat[data-path="README.md"]').waitFor();
    assert.equal(await panel().locator('.row.flat').count(), 1);
    await filter.fill('zzz');
    await panel().getByText('No file matches.').waitFor();
    await filter.fill('');
    await row('src').waitFor();
  });

  test('a new file named x/c.txt in a folder makes the folder x too', async () => {
    await row('src').click({ button: 'right' });
    await menu().getByRole('menuitem', { name: 'New file here' }).click();
    const field = panel().getByRole('textbox', { name: 'File name' });
    assert.equal(await field.getAttribute('placeholder'), 'file name');
    await field.fill('x/c.txt');
    await field.press('Enter');
    await row('src/x').waitFor();
    assert.ok(existsSync(path.join(project, 'src', 'x', 'c.txt')));
  });

  test("a rename refuses a name with a slash, and moves the renamed file's open tab along", async () => {
    await row('src/app.ts').click({ button: 'right' });
    await menu().getByRole('menuitem', { name: 'Rename' }).click();
    const field = panel().getByRole('textbox', { name: 'New name' });
    await field.fill('lib/main.ts');
    await field.press('Enter');
    await panel().getByText('Use a plain name (no slashes).').waitFor();
    const again = panel().getByRole('textbox', { name: 'New name' });
    await again.fill('main.ts');
    await again.press('Enter');
    await row('src/main.ts').waitFor();
    assert.ok(existsSync(path.join(project, 'src', 'main.ts')));
    assert.ok(!existsSync(path.join(project, 'src', 'app.ts')));
    await fileView('src/main.ts').waitFor();
    await page.getByTestId('chat-tabs').getByRole('tab', { name: 'main.ts' }).waitFor();
  });

  test('copies a path and its relative form', async () => {
    await row('README.md').click({ button: 'right' });
    await menu().getByRole('menuitem', { name: 'Copy path' }).click();
    await panel().getByRole('status').getByText('Path copied').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), path.join(project, 'README.md'));
    await row('src/x').click({ button: 'right' });
    await menu().getByRole('menuitem', { name: 'Copy relative path' }).click();
    await panel().getByRole('status').getByText('Relative path copied').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'src/x');
  });

  test('"Show in Files" shows a folder, and the bar\'s button the workspace folder', async () => {
    const shown = () => (existsSync(path.join(lumo.home, 'shown.txt')) ? readFileSync(path.join(lumo.home, 'shown.txt'), 'utf8') : '');
    await row('src/x').click({ button: 'right' });
    await menu().getByRole('menuitem', { name: 'Show in Files' }).click();
    await until('the folder shown', () => shown() === `${path.join(project, 'src', 'x')}\n`);
    await panel().getByRole('button', { name: 'Show in Files' }).click();
    await until('the workspace folder shown', () => shown().endsWith(`\n${project}\n`));
    assert.equal(await panel().getByRole('alert').count(), 0);
  });

  test('"Delete…" asks, then moves the file to the bin and closes its tab', async () => {
    const question = page.getByRole('alertdialog');
    for (const answer of ['No', 'Move to Trash']) {
      await row('src/main.ts').click({ button: 'right' });
      await menu().getByRole('menuitem', { name: 'Delete…' }).click();
      await question.getByText('Move "src/main.ts" to the Trash? You can put it back from the Trash.').waitFor();
      await question.getByRole('button', { name: answer }).click();
      await question.waitFor({ state: 'detached' });
    }
    await row('src/main.ts').waitFor({ state: 'detached' });
    assert.ok(!existsSync(path.join(project, 'src', 'main.ts')));
    assert.ok(readdirSync(path.join(lumo.home, '.local/share/Trash/files')).includes('main.ts'));
    await page.locator('[data-testid="file-view"]').waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('chat-tabs').getByRole('tab', { name: 'main.ts' }).count(), 0);
  });

  test("Go to file lists this workspace's files first, and opens another project's file in its chat", async () => {
    await page.keyboard.press('Control+p');
    const dialog = page.getByRole('dialog', { name: 'Go to file' });
    const go = dialog.getByRole('textbox', { name: 'Go to file' });
    await dialog.getByRole('option', { name: /README\.md/ }).waitFor();
    assert.equal(await dialog.getByText('Other workspaces').count(), 0);
    assert.equal(await dialog.getByRole('option', { name: /hello-post/ }).count(), 0);
    // A changed file of this workspace is marked.
    assert.equal(
      await dialog.getByRole('option', { name: /README\.md/ }).locator('.dot').getAttribute('title'),
      'Changed on this branch',
    );
    await go.fill('hello');
    await dialog.getByText('Other workspaces').waitFor();
    const hit = dialog.getByRole('option', { name: /hello-post\.md/ });
    assert.match(await hit.innerText(), /^blog · root/);
    await go.press('Enter');
    await page.waitForSelector(`[data-testid="chat"][data-sid="${blogSid}"]`, { state: 'attached' });
    await fileView('posts/hello-post.md').waitFor();
    assert.deepEqual(problems, []);
  });
});

describe('the Files tab while an agent works in the workspace', { skip: haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)' }, () => {
  let browser;
  let model;
  let project;
  let lumo;
  const sid = randomUUID();

  before(async () => {
    // The turn answers only after a while: the workspace is busy meanwhile.
    model = await startFakeModel({ side: 'Busy chat', steps: [{ text: 'Done.', delay_ms: 20_000 }] });
    project = makeGitProject();
    lumo = await startLumo({
      env: model.env,
      prepare: (home) => {
        writeSettingsFile(home, { onboarded: true, recent_projects: [{ folder: project, name: 'shop' }] });
        writeChatOnDisk(home, project, { sid, title: 'Busy chat', entries: greetingEntries('Hi.') });
      },
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await endEach(
      () => browser?.close(),
      () => lumo?.stop(),
      () => model?.stop(),
      () => project && rmSync(project, { recursive: true, force: true }),
    );
  });

  test('"New", Rename and Delete wait, with the note, while showing and copying still work', async () => {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    await openChatInHub(page, project, sid);
    await page.getByRole('tab', { name: 'Files' }).click();
    const panel = page.getByTestId('files-panel');
    const newButton = panel.getByRole('button', { name: 'New', exact: true });
    assert.equal(await newButton.getAttribute('title'), 'New file or folder');

    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('Do the long work');
    await box.press('Enter');
    await page.waitForFunction(() => {
      const button = document.querySelector('[data-testid="files-panel"] button[aria-label="New"]');
      return button?.disabled && button.title === 'The agent is working here';
    });
    await panel.locator('.row[data-path="src"]').click({ button: 'right' });
    const menu = panel.getByRole('menu', { name: 'File actions' });
    await menu.getByText("The agent is working here — new, rename and delete wait until it's done.").waitFor();
    for (const name of ['New file here', 'New folder here', 'Rename', 'Delete…'])
      assert.equal(await menu.getByRole('menuitem', { name }).isDisabled(), true, name);
    for (const name of ['Show in Files', 'Copy path', 'Copy relative path'])
      assert.equal(await menu.getByRole('menuitem', { name }).isDisabled(), false, name);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
