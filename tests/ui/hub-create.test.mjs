// End-to-end tests of the hub's "Create" dialog against `lumo --headless` in headless Chromium:
// the project menu's filter and keys, where a chat runs in a repository and in a plain folder
// (offered history once, which turned on makes it start in a new workspace), and creating chats with a dropped file and a pasted picture, once with "Create more" (the
// dialog stays, emptied) and once without (the new chat opens), each starting a real Claude Code
// turn offline against the fake model server.

import assert from 'node:assert/strict';
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { invoke, makeGitProject, openHubHome, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

const skip = haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)';
// A 1×1 PNG.
const kPng = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

describe('the Create dialog', { skip }, () => {
  let browser;
  let model;
  let shop;
  let notes;
  let diary;
  let lumo;
  let page;
  let problems;

  before(async () => {
    model = await startFakeModel({
      side: 'Tidy the readme',
      steps: [{ text: 'Tidied.' }, { text: 'Checked.' }],
    });
    shop = makeGitProject();
    // A plain folder, no repository: its chats run in the folder itself.
    notes = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'lumo-create-notes-')));
    writeFileSync(path.join(notes, 'todo.txt'), 'milk\n');
    diary = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'lumo-create-diary-')));
    lumo = await startLumo({
      env: model.env,
      prepare: (home) =>
        writeSettingsFile(home, {
          onboarded: true,
          recent_projects: [
            { folder: shop, name: 'shop' },
            { folder: notes, name: 'notes' },
            { folder: diary, name: 'diary' },
          ],
        }),
    });
    browser = await launchBrowser();
    ({ page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub')));
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    await model?.stop();
    for (const folder of [shop, notes, diary]) if (folder) rmSync(folder, { recursive: true, force: true });
  });

  const sheet = () => page.getByRole('dialog', { name: 'Create' });
  const projectButton = () => sheet().locator('[data-menu="project"] > button');
  const history = () => page.getByRole('dialog', { name: 'Turn on history' });
  const workspaceButton = () => sheet().locator('[data-menu="workspace"] > button[title="Where the chat runs"]');

  async function openDialog() {
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await sheet().waitFor();
  }

  async function chooseProject(filter) {
    await projectButton().click();
    const field = sheet().getByPlaceholder('Filter projects…');
    await field.fill(filter);
    await field.press('Enter');
    await sheet().getByPlaceholder('Filter projects…').waitFor({ state: 'detached' });
  }

  test('the project menu filters, steps with the arrow keys and picks with Enter', async () => {
    await openDialog();
    await projectButton().click();
    const field = sheet().getByPlaceholder('Filter projects…');
    // The filter takes the focus.
    await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder') === 'Filter projects…');
    const rows = sheet().locator('[data-menu="project"] [role="menuitemradio"] .name');
    assert.deepEqual(await rows.allInnerTexts(), ['shop', 'notes', 'diary']);
    await field.fill('zzzz');
    await sheet().getByText('No project matches.').waitFor();
    // Cleared, the list is whole again: the arrow wraps from the first row to the last, Enter takes the lit one.
    await field.fill('');
    await field.press('ArrowUp');
    assert.equal(await sheet().locator('[data-menu="project"] .row.lit .name').innerText(), 'diary');
    await field.press('ArrowUp');
    assert.equal(await sheet().locator('[data-menu="project"] .row.lit .name').innerText(), 'notes');
    await field.press('Enter');
    await field.waitFor({ state: 'detached' });
    assert.equal(await projectButton().getAttribute('title'), notes);
    // A folder that isn't a repository is offered history once, over the dialog.
    await history().getByRole('button', { name: 'Not now' }).click();
    await history().waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await sheet().waitFor({ state: 'detached' });
  });

  test('a repository starts in a new workspace, a plain folder in the folder itself', async () => {
    await openDialog();
    await chooseProject('shop');
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[data-menu="workspace"] > button')].some((b) => b.textContent === 'New workspace'),
    );
    await workspaceButton().click();
    const menu = sheet().locator('[data-menu="workspace"] [role="menu"]');
    await menu
      .getByRole('menuitemradio', {
        name: 'New workspace · git worktree on a new branch',
      })
      .waitFor();
    await menu.getByRole('menuitemradio', { name: 'Root folder · edits main directly' }).click();
    assert.equal(await workspaceButton().innerText(), 'Root folder');

    // Another project forgets the choice: a plain folder has no worktrees to offer.
    await chooseProject('notes');
    await page.waitForFunction(
      () => document.querySelector('[data-menu="workspace"] > button')?.textContent === 'Root folder',
    );
    await workspaceButton().click();
    await menu
      .getByRole('menuitemradio', {
        name: 'Root folder · work directly in the project',
      })
      .waitFor();
    assert.equal(await menu.getByText('New workspace').count(), 0);
    // Escape closes the menu first, then the dialog.
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });

    // History turned on from the offer makes the folder a repository: a new workspace by default.
    await chooseProject('diary');
    await history().waitFor();
    await history().getByText('Looking at the folder…').waitFor({ state: 'detached' });
    // Where git has no name to commit with, the offer asks for one.
    if (await history().getByLabel('Your name').count()) {
      await history().getByLabel('Your name').fill('Ann');
      await history().getByLabel('Your email').fill('ann@example.com');
    }
    await history().getByRole('button', { name: 'Turn on history' }).click();
    await history().waitFor({ state: 'detached' });
    await page.waitForFunction(
      () => document.querySelector('[data-menu="workspace"] > button')?.textContent === 'New workspace',
    );
    await page.keyboard.press('Escape');
    await sheet().waitFor({ state: 'detached' });
  });

  test('"Create more" keeps the dialog for the next chat; without it the new chat opens', async () => {
    await openDialog();
    await chooseProject('notes');
    const box = sheet().getByPlaceholder('What do you want to work on?');
    assert.equal(await box.getAttribute('rows'), '6');
    await box.fill('Tidy the readme');
    // A file dropped on the dialog and a pasted picture join the attachments.
    await sheet().evaluate(
      (el, file) => {
        // As the web view hands over a file dragged in: the file, and its path in the URI list.
        const transfer = new DataTransfer();
        transfer.items.add(new File(['milk\n'], 'todo.txt', { type: 'text/plain' }));
        transfer.setData('text/uri-list', `file://${file}`);
        el.dispatchEvent(
          new DragEvent('drop', {
            dataTransfer: transfer,
            bubbles: true,
            cancelable: true,
          }),
        );
      },
      path.join(notes, 'todo.txt'),
    );
    await box.evaluate((el, data) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], 'shot.png', { type: 'image/png' }));
      el.dispatchEvent(
        new ClipboardEvent('paste', {
          clipboardData: transfer,
          bubbles: true,
          cancelable: true,
        }),
      );
    }, kPng);
    const chips = sheet().getByTestId('attachment');
    await sheet().getByText('todo.txt').waitFor();
    await sheet().locator('.thumb').waitFor();
    assert.equal(await chips.count(), 2);
    assert.equal(await box.inputValue(), 'Tidy the readme', 'the picture is not pasted as text');
    // The picture opens in the viewer over the dialog, whose Escape is the viewer's.
    await sheet().locator('.thumb').click();
    const preview = page.getByRole('dialog', { name: 'Image preview' });
    await preview.waitFor();
    await page.keyboard.press('Escape');
    await preview.waitFor({ state: 'detached' });
    await sheet().waitFor();

    // A model other than the default, picked from the agent's list, is kept for the next chat too.
    const modelButton = sheet().locator('[data-menu="model"] > button');
    await modelButton.click();
    const last = sheet().locator('[data-menu="model"] [role="menuitemradio"][title]').last();
    const picked = await last.getAttribute('title');
    await last.click();
    await page.waitForFunction(() => !document.querySelector('[data-menu="model"] [role="menu"]'));
    const modelText = await modelButton.innerText();
    await sheet().getByLabel('Create more').check();
    await sheet().getByRole('button', { name: 'Create ↵' }).click();
    // The dialog stays with the project and place kept, the request and files gone.
    await page.waitForFunction(
      () => document.querySelector('textarea[placeholder="What do you want to work on?"]')?.value === '',
    );
    assert.equal(await chips.count(), 0);
    assert.equal(await projectButton().getAttribute('title'), notes);
    assert.equal(await workspaceButton().innerText(), 'Root folder');
    assert.equal(await modelButton.innerText(), modelText);
    const chats = (await invoke(page, 'sessions_list', { folder: notes })).value;
    assert.equal(chats.length, 1);
    assert.equal(chats[0].workspace_id ?? 'main', 'main');
    assert.equal(chats[0].model, picked);

    await sheet().getByLabel('Create more').uncheck();
    await box.fill('Check the list');
    await sheet().getByRole('button', { name: 'Create ↵' }).click();
    await sheet().waitFor({ state: 'detached' });
    await page.getByText('Check the list').first().waitFor();
    const after = (await invoke(page, 'sessions_list', { folder: notes })).value;
    assert.equal(after.length, 2);
    await page.waitForSelector(`[data-testid="chat"][data-sid="${after.find((c) => c.id !== chats[0].id).id}"]`);
    // Its turn runs: the agent's answer shows.
    await page
      .locator('[data-testid="chat"]')
      .getByText(/^(Tidied|Checked)\.$/)
      .first()
      .waitFor({ timeout: 90_000 });
    assert.deepEqual(problems, []);
  });
});
