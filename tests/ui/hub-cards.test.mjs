// End-to-end tests of the cards above the chat's composer against `lumo --headless` in headless
// Chromium, with the real Claude Code offline against the fake model server: the loop bar and its
// "Stop", the note that another chat works in the project folder too, the card of a chat whose
// agent isn't installed (a send refused, the settings, another agent taking over), the history card
// of a folder without git, and the practice card following the practice chat until the agent
// fixed the page, and closed by the user.

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { waitFor } from './fakeBackend.mjs';
import { greetingEntries, invoke, makeGitProject, openChatInHub, openHubHome, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

const skip = haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)';
const kTurn = 90_000;
const kPracticeRequest = 'Fix the button text — it should say Order now.';

describe('the cards above the composer', { skip }, () => {
  let browser;
  let model;
  let lumo;
  let page;
  let problems = [];
  let project;
  let plainFolder;
  const loopChat = randomUUID();
  const slowChat = randomUUID();
  const cursorChat = randomUUID();
  const notesChat = randomUUID();

  const dataFile = (name) => path.join(lumo.home, '.lumo', name);
  const readJson = (name, empty) => (existsSync(dataFile(name)) ? JSON.parse(readFileSync(dataFile(name), 'utf8')) : empty);
  const box = () => page.getByRole('textbox', { name: 'Message' });
  const card = (id) => page.getByTestId(id);

  before(async () => {
    model = await startFakeModel({
      side: 'Cards',
      // The chat that works while another one is open: its reply takes a while.
      rules: [{ contains: 'slow job', main: true, reply: { text: 'Slow done.', delay_ms: 20_000 } }],
      // The practice chat: the first turn only answers; the second reads the page and fixes it.
      steps: [
        { text: 'I would rather leave it as it is.' },
        { text: 'Looking at the page.', tool: { name: 'Read', input: { file_path: 'index.html' } } },
        {
          text: 'Fixing the button.',
          tool: { name: 'Edit', input: { file_path: 'index.html', old_string: 'Bye now', new_string: 'Order now' } },
        },
        { text: 'The button says Order now.' },
      ],
    });
    project = makeGitProject();
    plainFolder = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'lumo-cards-plain-')));
    writeFileSync(path.join(plainFolder, 'notes.txt'), 'notes\n');
    lumo = await startLumo({
      env: model.env,
      prepare: (home) => {
        writeSettingsFile(home, {
          onboarded: true,
          recent_projects: [
            { folder: project, name: 'shop' },
            { folder: plainFolder, name: 'notes' },
          ],
        });
        const chat = (folder, sid, title, harness = 'claude') =>
          writeChatOnDisk(home, folder, { sid, title, harness, entries: greetingEntries(`${title} says hi`) });
        chat(project, slowChat, 'Slow chat');
        chat(project, cursorChat, 'Cursor chat', 'cursor');
        chat(project, loopChat, 'Deploy watch');
        chat(plainFolder, notesChat, 'Notes chat');
        const now = Date.now();
        writeFileSync(
          path.join(home, '.lumo', 'loops.json'),
          JSON.stringify([
            {
              folder: project,
              sid: loopChat,
              prompt: 'check the deploy',
              every_ms: 90 * 60_000,
              times: null,
              runs: 2,
              created: now - 3 * 3_600_000,
              ends: now + 7 * 86_400_000,
              next_at: now + 3_600_000,
              by: 'you',
            },
          ]),
        );
      },
    });
    browser = await launchBrowser();
    ({ page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub')));
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    await model?.stop();
    for (const folder of [project, plainFolder]) if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test('the loop bar tells how the loop goes, and "Stop" ends it', async () => {
    await openChatInHub(page, project, loopChat);
    const bar = card('loop-bar');
    await bar.waitFor();
    const text = await bar.locator('.text').innerText();
    assert.match(text, /^Repeats every 90 min · 2 runs so far · next \S.* · ends \S.*, \S+/);
    assert.equal(await bar.getAttribute('title'), 'check the deploy');
    await bar.getByRole('button', { name: 'Stop' }).click();
    await bar.waitFor({ state: 'detached' });
    assert.deepEqual(readJson('loops.json', []), []);
  });

  test('another chat working in the project folder is noted, and "Open it" opens it', async () => {
    await openChatInHub(page, project, slowChat);
    await box().fill('Please do the slow job');
    await box().press('Enter');
    await waitFor('the slow chat to run', async () => (await invoke(page, 'session_active')).value?.status === 'running', {
      timeoutMs: kTurn,
    });
    await openChatInHub(page, project, loopChat);
    const note = card('root-conflict');
    await note.waitFor();
    assert.equal(await note.locator('.text').innerText(), '“Slow chat” is working in root too — both edit the same files.');
    await note.getByRole('button', { name: 'Open it' }).click();
    await page.waitForSelector(`[data-testid="chat"][data-sid="${slowChat}"]`);
    // Only the others count: the running chat itself has no note.
    assert.equal(await note.count(), 0);
    await page.locator('.entry[data-o] .bubble.agent', { hasText: 'Slow done.' }).waitFor({ timeout: kTurn });
  });

  test("a chat whose agent isn't installed refuses a send, offers the settings and another agent", async () => {
    await openChatInHub(page, project, cursorChat);
    const missing = card('missing-agent');
    await missing.waitFor();
    assert.equal(await missing.locator('.text').innerText(), "Cursor isn't installed on this computer.");
    const takeOver = missing.getByRole('button', { name: 'Continue with Claude Code' });
    assert.equal(await takeOver.getAttribute('title'), 'A new chat gets the whole conversation; this one closes');
    await missing.getByRole('button', { name: 'Continue with another agent' }).click();
    const claude = missing.getByRole('menuitemradio', { name: 'Claude Code' });
    assert.equal(await claude.getAttribute('aria-checked'), 'true');
    await page.keyboard.press('Escape');

    // Nothing goes to an agent that isn't there: the message stays in the box, and the card pulses.
    await missing.evaluate((el) => {
      const animate = el.animate.bind(el);
      el.pulses = 0;
      el.animate = (...args) => {
        el.pulses += 1;
        return animate(...args);
      };
    });
    await box().fill('Are you there?');
    await box().press('Enter');
    await waitFor('the card to pulse', () => missing.evaluate((el) => el.pulses === 1));
    assert.equal(await box().inputValue(), 'Are you there?');
    assert.equal(await page.locator('.bubble.user', { hasText: 'Are you there?' }).count(), 0);

    // The fix opens the agent's settings.
    await missing.locator('.btn.primary').click();
    await page.waitForSelector('[data-view="settings"][data-page="agents"]');

    await openChatInHub(page, project, cursorChat);
    await box().fill('');
    await card('missing-agent').getByRole('button', { name: 'Continue with Claude Code' }).click();
    await waitFor('a Claude Code chat to take over', async () => {
      const active = (await invoke(page, 'session_active')).value;
      return active && active.id !== cursorChat && active.harness === 'claude';
    });
    await page.waitForSelector(`[data-testid="chat"]:not([data-sid="${cursorChat}"])`);
    await card('missing-agent').waitFor({ state: 'detached' });
  });

  test('a folder without history has its card, which opens the history prompt again', async () => {
    await openChatInHub(page, plainFolder, notesChat);
    // The hub offers history once by itself.
    const prompt = page.getByRole('dialog', { name: 'Turn on history' });
    await prompt.waitFor();
    await prompt.getByRole('button', { name: 'Not now' }).click();
    const history = card('history-card');
    await history.waitFor();
    assert.equal(
      await history.innerText(),
      'This folder has no history\nUndo and the list of files a turn changed need it.\nTurn on history',
    );
    await history.getByRole('button', { name: 'Turn on history' }).click();
    await prompt.waitFor();
    // Declined for good, the card goes too.
    await prompt.getByLabel("Don't ask again for this folder").check();
    await prompt.getByRole('button', { name: 'Not now' }).click();
    await history.waitFor({ state: 'detached' });
  });

  test('the practice card follows the practice chat until the page is fixed', async () => {
    const opened = await invoke(page, 'practice_open', { harness: null, text: null, via: 'card' }, { timeoutMs: kTurn });
    assert.ok(opened.ok, opened.error);
    const { folder, sid } = opened.value;
    await openChatInHub(page, folder, sid);
    const practice = card('practice-card');
    await practice.waitFor();
    assert.equal(await practice.locator('.request').innerText(), `“${kPracticeRequest}”`);
    const status = practice.locator('.status');
    assert.equal(await status.innerText(), 'Say it, or type it below — or ask for anything you like.');

    await box().fill(kPracticeRequest);
    await box().press('Enter');
    await waitFor('the agent to reply', async () => (await status.innerText()) === 'The agent replied without changing the page.', {
      timeoutMs: kTurn,
      seen: () => status.innerText(),
    });
    await practice.getByRole('button', { name: 'Try again' }).click();
    // The page fixed, the practice is over.
    await practice.waitFor({ state: 'detached', timeout: kTurn });
    // The card goes with the event that ends the practice; the setting is written beside it.
    await waitFor('the practice setting cleared', () => (readJson('config.json', {}).practice_card ?? null) === null);
    const chat = (await invoke(page, 'session_active')).value;
    const workspace = (await invoke(page, 'workspaces_list', { folder })).value.find((w) => w.id === chat.workspace_id);
    assert.match(readFileSync(path.join(workspace.directory, 'index.html'), 'utf8'), /Order now/);
  });

  test('closing the practice card ends the practice', async () => {
    const opened = await invoke(page, 'practice_open', { harness: null, text: null, via: 'card' }, { timeoutMs: kTurn });
    assert.ok(opened.ok, opened.error);
    await openChatInHub(page, opened.value.folder, opened.value.sid);
    const practice = card('practice-card');
    await practice.waitFor();
    assert.equal(readJson('config.json', {}).practice_card, opened.value.folder);
    await practice.getByRole('button', { name: 'Close the practice' }).click();
    await practice.waitFor({ state: 'detached' });
    await waitFor('the practice setting cleared', () => (readJson('config.json', {}).practice_card ?? null) === null);
    assert.deepEqual(problems, []);
  });
});
