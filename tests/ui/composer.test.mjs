// End-to-end tests of the chat's message box against `lumo --headless` in headless Chromium: a
// picture pasted into the box is stored in the project's uploads, shows as a thumbnail that the
// core serves, and is sent with the message, whose transcript row shows it too; typing "@" offers
// the workspace's files and picking one writes its path; without a desktop window a folder is
// attached by its typed path. The project lies outside the temporary
// HOME, so its uploads load only once the core has allowed them. Screenshots go to
// LUMO_UI_SCREENSHOTS (or build/).

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { waitFor } from './fakeBackend.mjs';
import { makeGitProject, openChatInHub, openHubHome, writeChatOnDisk } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');
const kBridge = 'assets/bridge.js';
// A 1 × 1 PNG.
const kPng = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

let browser;
let lumo;
let model;
let project;
// A message goes only to an agent that is there: the real Claude Code, whose model refuses the
// turn.
const skipSend = haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)';

before(async () => {
  browser = await launchBrowser();
  project = makeGitProject();
  if (!skipSend)
    model = await startFakeModel({
      steps: [{ error: { status: 400, type: 'invalid_request_error', message: 'this test refuses the turn' } }],
    });
  lumo = await startLumo({
    env: model?.env ?? {},
    prepare: (home) => {
      const entries = [
        { kind: 'user', ts: Date.UTC(2026, 0, 5, 9, 0, 0), text: 'Hello' },
        { kind: 'agent', ts: Date.UTC(2026, 0, 5, 9, 0, 2), text: 'Hi there' },
      ];
      writeChatOnDisk(home, project, {
        sid: 'chat-box',
        title: 'A composer chat',
        entries,
        record: { context: { used: 150_000, size: 200_000, at: Date.now() - 150_000 } },
      });
    },
  });
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
  await model?.stop();
  if (project) rmSync(project, { recursive: true, force: true });
});

async function shot(page, name) {
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, `composer-${name}.png`) });
}

/** Whether every picture in `selector` has loaded with a real size. */
function loaded(page, selector) {
  return page.$$eval(selector, (imgs) => imgs.length > 0 && imgs.every((img) => img.complete && img.naturalWidth > 0));
}

describe("the chat's message box against the core", () => {
  let page;
  let problems = [];

  before(async () => {
    ({ page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub')));
    await page.evaluate(
      async ({ kBridge, folder }) => {
        const bridge = await import(new URL(kBridge, location.href).href);
        await bridge.invokeCommand('lumo_set_active', { folder });
        await bridge.invokeCommand('session_open', { folder, sid: 'chat-box' });
        localStorage.setItem('lumo.hubView', 'hub');
      },
      { kBridge, folder: project },
    );
    await page.reload();
    await page.waitForSelector('[data-testid="chat"][data-sid="chat-box"]');
    await page.getByText('Hi there').waitFor();
  });

  after(async () => {
    await page?.close();
    assert.deepEqual(problems, []);
  });

  test('a pasted picture shows as a thumbnail, goes with the message and shows in its row', { skip: skipSend }, async () => {
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.click();
    await box.evaluate((el, data) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], 'shot.png', { type: 'image/png' }));
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
    }, kPng);
    const thumb = '[data-testid="composer"] [data-testid="attachment"] img';
    await page.waitForSelector(thumb);
    await page.waitForFunction((sel) => [...document.querySelectorAll(sel)].every((i) => i.complete), thumb);
    assert.ok(await loaded(page, thumb), 'the thumbnail loads from the core');
    const stored = readdirSync(path.join(project, '.lumo-uploads', 'pasted'));
    assert.equal(stored.length, 1);
    assert.match(stored[0], /^Pasted image \d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2}\.png$/);
    assert.match(
      await page.locator('[data-testid="composer"] .thumb').getAttribute('title'),
      /^Preview Pasted image .*\.png$/,
    );
    // The thumbnail opens the picture viewer; Escape closes it.
    await page.locator('[data-testid="composer"] .thumb').click();
    await page.waitForSelector('[data-testid="image-viewer"] img');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="image-viewer"]', { state: 'detached' });
    await shot(page, 'pasted');

    await box.fill('Look at this picture');
    await box.press('Enter');
    // The row the core wrote, not the one shown while sending.
    const row = page
      .locator('.entry:not(.pending) .bubble.user', { hasText: 'Look at this picture' })
      .locator('[data-testid="attachment"] img');
    await row.waitFor();
    const size = await row.evaluate(
      (img) =>
        new Promise((resolve) => {
          const done = () => resolve(img.naturalWidth);
          if (img.complete) done();
          else img.addEventListener('load', done) || img.addEventListener('error', done);
        }),
    );
    assert.ok(size > 0, "the transcript row's thumbnail loads");
    await shot(page, 'sent');
    // The model refuses the turn, so the send fails after the row was written: the request stays in the
    // chat and does not come back into the box. Wait for the send to settle, so the next test
    // starts from a box that stays as it leaves it.
    await page.locator('[data-testid="composer"] button[title="Send"]').waitFor();
    await page.locator('.entry.pending').waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('textbox', { name: 'Message' }).inputValue(), '');
  });

  test('without a desktop window "Folder…" takes a typed path and "Files…" opens the page\'s own picker', async () => {
    const composer = page.getByTestId('composer');
    await composer.getByRole('button', { name: 'Attach files or a folder' }).click();
    await page.getByRole('menuitem', { name: 'Folder…' }).click();
    const ask = page.getByRole('dialog', { name: 'Choose a folder' });
    const folder = path.join(project, 'src');
    await ask.getByLabel('Folder path').fill(folder);
    await ask.getByRole('button', { name: 'Open' }).click();
    const chip = composer.locator(`[data-testid="attachment"][title="${folder}"]`);
    await chip.waitFor();
    await chip.getByRole('button', { name: 'Remove' }).click();
    await chip.waitFor({ state: 'detached' });

    await composer.getByRole('button', { name: 'Attach files or a folder' }).click();
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('menuitem', { name: 'Files…' }).click();
    assert.equal((await chooser).isMultiple(), true);
  });

  test('typing @ offers the workspace files and picking one writes its path', async () => {
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('');
    await box.pressSequentially('Please read @ap');
    const menu = page.locator('[data-testid="mention-menu"]');
    await menu.locator('[role="option"]', { hasText: 'app.ts' }).waitFor();
    await shot(page, 'mention');
    await box.press('Enter');
    assert.equal(await box.inputValue(), 'Please read @src/app.ts ');
    // The mention shows as a pill under the text.
    await page.locator('[data-testid="composer"] .mirror .pill', { hasText: '@src/app.ts' }).waitFor();
    await shot(page, 'mention-picked');
    assert.equal(await menu.count(), 0);
    // An "@" inside a word opens nothing.
    await box.pressSequentially('mail me@src');
    assert.equal(await menu.count(), 0);
    // A folder is offered with its slash, and picking by pointer works too.
    await box.fill('');
    await box.pressSequentially('@sr');
    await menu.locator('[role="option"][title="src/"]').dispatchEvent('pointerdown');
    assert.equal(await box.inputValue(), '@src/ ');
  });

  test('the command menu opens above the box, inside the window, on a background of its own', async () => {
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('');
    await box.pressSequentially('/');
    const menu = page.getByTestId('slash-menu');
    await menu.getByRole('option', { name: /\/rename/ }).waitFor();
    const [menuBox, composerBox] = [await menu.boundingBox(), await page.getByTestId('composer').boundingBox()];
    const height = page.viewportSize().height;
    assert.ok(menuBox.y >= 0 && menuBox.y + menuBox.height <= height, `the menu lies inside the window: ${JSON.stringify(menuBox)}`);
    assert.ok(menuBox.y + menuBox.height <= composerBox.y, 'the menu does not cover the box');
    const background = await menu.evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.notEqual(background, 'rgba(0, 0, 0, 0)');
    await shot(page, 'slash-menu');
    await box.press('Escape');
    await box.fill('');
  });

  test("a chat's menu in the list has rows styled as menu rows, not as the browser's buttons", async () => {
    await page.locator('nav.sidebar').getByText('A composer chat').click({ button: 'right' });
    const row = page.getByRole('menuitem', { name: 'Rename' });
    await row.waitFor();
    const look = await row.evaluate((el) => {
      const style = getComputedStyle(el);
      return { border: style.borderTopWidth, background: style.backgroundColor };
    });
    assert.deepEqual(look, { border: '0px', background: 'rgba(0, 0, 0, 0)' });
    await page.keyboard.press('Escape');
    await page.mouse.click(640, 300);
  });

  test('the voice button asks to sign in, and the voice log shows only while one voice serves all chats', async () => {
    const composer = page.getByTestId('composer');
    const voice = composer.getByTestId('voice-button');
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('');
    // No Lumo account here: the button asks for one.
    await page.waitForSelector('[data-testid="voice-button"][data-mode="signedout"]');
    assert.equal(await voice.getAttribute('title'), 'Sign in to use voice (Settings → Account)');
    assert.equal(await voice.getAttribute('aria-pressed'), 'false');
    await shot(page, 'voice-button');
    await box.fill('typed');
    assert.equal(await voice.isDisabled(), true, 'not usable while text is typed');
    await box.fill('');

    const sidebar = page.locator('nav.sidebar');
    const entry = sidebar.getByRole('button', { name: 'Voice log', exact: true });
    assert.equal(await entry.count(), 0);
    const setMega = (on) =>
      page.evaluate(
        async ({ kBridge, on }) => {
          const bridge = await import(new URL(kBridge, location.href).href);
          await bridge.invokeCommand('lumo_config_set', { key: 'voice_mega', value: on });
        },
        { kBridge, on },
      );
    await setMega(true);
    await entry.waitFor();
    assert.equal(
      await entry.getAttribute('title'),
      'One voice for all chats: what you and the voice said — chats only get the requests',
    );
    await entry.click();
    await page.waitForSelector('main[data-shown="voicelog"]');
    await shot(page, 'voice-log-entry');
    // The palette offers the voice log's filter while it is on.
    await page.keyboard.press('Control+k');
    const search = page.getByRole('dialog', { name: 'Search' });
    await search.locator('.chip', { hasText: 'Voice log' }).waitFor();
    await page.keyboard.press('Escape');
    await search.waitFor({ state: 'detached' });

    // Off again: the entry goes and the hub leaves the voice log for home.
    await setMega(false);
    await entry.waitFor({ state: 'detached' });
    await page.waitForSelector('main[data-shown="home"]');
    await page.keyboard.press('Control+k');
    await search.locator('.chip', { hasText: 'Chats' }).waitFor();
    assert.equal(await search.locator('.chip', { hasText: 'Voice log' }).count(), 0);
    await page.keyboard.press('Escape');

    // Back in the chat, the signed-out button opens the account settings.
    await sidebar.getByText('A composer chat').click();
    await page.waitForSelector('main[data-shown="hub"]');
    await voice.click();
    await page.waitForSelector('main[data-shown="settings"]');
    await page.getByRole('heading', { name: 'Account', level: 1 }).waitFor();
    await page.keyboard.press('Control+Comma');
    await page.waitForSelector('main[data-shown="hub"]');
  });

  test("the agent menu checks the agents as it opens and leads to the agent's settings", async () => {
    const checks = () => lumo.stderr().split('\n').filter((line) => line.includes('invoked agents_quick_check #')).length;
    const asked = checks();
    await page.locator('[data-picker="agent"] .picker-btn').click();
    const menu = page.locator('[data-picker="agent"] [role="menu"]');
    await menu.getByRole('menuitemradio', { name: 'Codex' }).waitFor();
    await waitFor('the quick check of the agents', () => checks() > asked);
    await menu.getByRole('button', { name: 'Manage agents…' }).click();
    await page.waitForSelector('[data-view="settings"][data-page="agents"]');
    await openChatInHub(page, project, 'chat-box');
  });

  test("the context ring shows how full the chat's context is, and its panel the figures", async () => {
    const ring = page.getByRole('button', { name: 'Context 75% · 150k of 200k' });
    assert.match(await ring.getAttribute('class'), /\bwarn\b/);
    await ring.click();
    const panel = page.getByRole('dialog', { name: 'Context' });
    await panel.getByText('150k', { exact: true }).waitFor();
    assert.match(await panel.innerText(), /150k of 200k · 75%[\s\S]*Reported by Claude Code · 2 min ago/);
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
  });

  test('pictures are served only from the allowed folders', async () => {
    assert.ok(existsSync(path.join(project, '.lumo-uploads')));
    const statuses = await page.evaluate(async (outside) => {
      const status = async (p) => (await fetch(`asset/${encodeURIComponent(p)}`)).status;
      return [await status(outside), await status('/etc/passwd')];
    }, path.join(project, 'README.md'));
    assert.deepEqual(statuses, [404, 404]);
  });
});
