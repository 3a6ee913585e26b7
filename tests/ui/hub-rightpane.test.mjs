// End-to-end tests of the chat view's Changes tab, Tasks tab and sub-agent panel against
// `lumo --headless` in headless Chromium, with the real Claude Code offline against the fake model
// server: the workspace's changes beside one turn's, a file opened over its turn, and a turn's
// files entry choosing that turn.

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { appendFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { makeGitProject, openChatInHub, openHubHome, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

const skip = haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)';
const kTurn = 90_000;

describe("the Changes tab: the workspace's changes and one turn's", { skip }, () => {
  let browser;
  let model;
  let project;
  let lumo;
  let page;
  let problems = [];
  const sid = randomUUID();

  before(async () => {
    // The first turn writes a file; the second changes nothing.
    model = await startFakeModel({
      side: 'Notes chat',
      steps: [
        { text: 'Writing the notes.', tool: { name: 'Write', input: { file_path: 'notes.txt', content: 'noted\n' } } },
        { text: 'The notes are written.' },
        { text: 'Nothing else to change.' },
      ],
    });
    project = makeGitProject();
    // A change of the user's own, from before the chat's turns.
    appendFileSync(path.join(project, 'README.md'), 'More words.\n');
    const start = Date.now() - 600_000;
    lumo = await startLumo({
      env: model.env,
      prepare: (home) => {
        writeSettingsFile(home, { onboarded: true, recent_projects: [{ folder: project, name: 'shop' }] });
        writeChatOnDisk(home, project, {
          sid,
          title: 'Notes chat',
          entries: [
            { kind: 'user', ts: start, text: 'Hello there' },
            { kind: 'agent', ts: start + 1000, text: 'Hi, what shall we do?' },
          ],
        });
      },
    });
    browser = await launchBrowser();
    ({ page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub')));
    await openChatInHub(page, project, sid);
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    await model?.stop();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  const tab = () => page.getByTestId('changes-tab');
  const rows = () => tab().locator('.row .name').allInnerTexts();
  const picker = () => tab().getByRole('button', { name: 'Which changes to show' });
  const menu = () => tab().getByRole('menu', { name: 'Which changes to show' });

  async function send(text, reply) {
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill(text);
    await box.press('Enter');
    await page.locator('.entry[data-o] .bubble.agent', { hasText: reply }).waitFor({ timeout: kTurn });
  }

  test("lists the root's uncommitted changes, without a picker before the chat's first turn", async () => {
    await tab().locator('.row', { hasText: 'README.md' }).waitFor();
    assert.deepEqual(await rows(), ['README.md']);
    assert.equal(await tab().locator('.summary').innerText(), '1 file · +1 −0');
    assert.equal(await picker().count(), 0);
    assert.equal(
      await tab().locator('.row').getAttribute('title'),
      'README.md — not committed yet · +1 −0 since this workspace started; click to see and edit',
    );
  });

  test('after two turns, shows all changes or the chosen turn\'s, and opens a file over its turn', async () => {
    await send('Write the notes', 'The notes are written.');
    await send('Anything else?', 'Nothing else to change.');
    await tab().locator('.row', { hasText: 'notes.txt' }).waitFor();
    assert.deepEqual((await rows()).sort(), ['README.md', 'notes.txt']);
    assert.equal(await tab().locator('.summary').innerText(), '2 files · +2 −0');
    assert.equal(await tab().locator('.row .badge').allInnerTexts().then((b) => b.sort().join()), 'A,M');
    await picker().waitFor();
    assert.equal(await picker().innerText(), 'All changes');

    await picker().click();
    assert.deepEqual(
      (await menu().getByRole('menuitemradio').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim()),
      ['All changes on this branch', 'Turn 2 · Anything else?', 'Turn 1 · Write the notes'],
    );
    await menu().getByRole('menuitemradio', { name: /Turn 1/ }).click();
    await menu().waitFor({ state: 'detached' });
    assert.equal(await picker().innerText(), 'Turn 1 · Write the notes');
    await tab().locator('.summary', { hasText: 'Turn 1: 1 file · +1 −0' }).waitFor();
    assert.deepEqual(await rows(), ['notes.txt']);
    const row = tab().locator('.row', { hasText: 'notes.txt' });
    assert.equal(await row.getAttribute('title'), 'notes.txt — changed in turn 1; click to see what that turn did');
    assert.equal(await row.locator('.pending').count(), 0);

    await row.click();
    await page.locator('[data-testid="file-view"][data-path="notes.txt"]').waitFor();
    await tab().locator('.row.open', { hasText: 'notes.txt' }).waitFor();
    await page.getByTestId('file-view').getByRole('button', { name: 'Back to the chat' }).click();

    // A turn that changed nothing says so; the menu's first item goes back to all changes.
    await picker().click();
    await menu().getByRole('menuitemradio', { name: /Turn 2/ }).click();
    await tab().getByText("That turn didn't change any files.").waitFor();
    assert.deepEqual(await rows(), []);
    await picker().click();
    // A press outside closes the menu without a choice.
    await page.getByTestId('transcript').click({ position: { x: 5, y: 5 } });
    await menu().waitFor({ state: 'detached' });
    await picker().click();
    await menu().getByRole('menuitemradio', { name: 'All changes on this branch' }).click();
    await tab().locator('.row', { hasText: 'notes.txt' }).waitFor();
    assert.deepEqual((await rows()).sort(), ['README.md', 'notes.txt']);
    assert.deepEqual(problems, []);
  });

  test("a file of a turn's files entry opens over that turn, chosen in the Changes tab", async () => {
    await page.getByRole('tab', { name: 'Files' }).click();
    await page.locator('.entry .chip.file-link[data-path="notes.txt"]').click();
    await page.locator('[data-testid="file-view"][data-path="notes.txt"]').waitFor();
    assert.equal(await page.getByRole('tab', { name: /Changes/ }).getAttribute('aria-selected'), 'true');
    assert.equal(await picker().innerText(), 'Turn 1 · Write the notes');
    await page.getByTestId('file-view').getByRole('button', { name: 'Back to the chat' }).click();
    assert.deepEqual(problems, []);
  });
});
