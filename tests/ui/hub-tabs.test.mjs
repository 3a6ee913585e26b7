// End-to-end tests of the chat view's tab strip against `lumo --headless` in headless Chromium:
// the workspace's chats as tabs, selecting one, the keys that step and jump between tabs, "+",
// renaming a tab, a file's tab in place of the chat, the tabs menu, and closing a chat whose real Claude Code turn
// still works (offline, against the fake model server), with its question, until the last tab's
// close takes the hub home; and Ctrl+Shift+P opening the pull request form of a workspace.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { invoke, makeGitProject, openChatInHub, openHubHome, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

const skip = haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)';
const kTurn = 90_000;

describe('the chat tab strip', { skip }, () => {
  let browser;
  let model;
  let project;
  let lumo;
  let page;
  const problems = [];
  const first = randomUUID();
  const second = randomUUID();

  before(async () => {
    // The turn started in the first chat answers only after a while: it works while its tab closes.
    model = await startFakeModel({ side: 'First chat', steps: [{ text: 'All done now.', delay_ms: 20_000 }] });
    project = makeGitProject();
    const start = Date.now() - 600_000;
    lumo = await startLumo({
      env: model.env,
      prepare: (home) => {
        writeSettingsFile(home, {
          onboarded: true,
          confirm_close_running: true,
          recent_projects: [{ folder: project, name: 'shop' }],
        });
        writeChatOnDisk(home, project, {
          sid: second,
          title: 'Second chat',
          entries: [
            { kind: 'user', ts: start + 60_000, text: 'Second hello' },
            { kind: 'agent', ts: start + 61_000, text: 'Second reply' },
          ],
        });
        writeChatOnDisk(home, project, {
          sid: first,
          title: 'First chat',
          entries: [
            { kind: 'user', ts: start, text: 'First hello' },
            { kind: 'agent', ts: start + 1000, text: 'First reply' },
          ],
        });
      },
    });
    browser = await launchBrowser();
    ({ page } = await openHubHome(browser, pageUrl(lumo, 'hub')));
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    await openChatInHub(page, project, first);
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    await model?.stop();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  const strip = () => page.getByTestId('chat-tabs');
  const tabTitles = () => strip().locator('[role="tab"] .title').allInnerTexts();
  const shows = (sid) => page.waitForSelector(`[data-testid="chat"][data-sid="${sid}"]`);
  const currentTitle = () => strip().locator('.tab.current .title').innerText();

  test('lists the chats oldest first and opens the one clicked', async () => {
    await strip().locator('.tab.current', { hasText: 'First chat' }).waitFor();
    assert.deepEqual(await tabTitles(), ['First chat', 'Second chat']);
    await strip().getByRole('tab', { name: 'Second chat' }).click();
    await shows(second);
    await page.locator('.entry .bubble.agent', { hasText: 'Second reply' }).waitFor();
    assert.equal(await currentTitle(), 'Second chat');
  });

  test('steps and jumps between tabs with the keys, wrapping at the ends', async () => {
    // From the last tab, Ctrl+Tab wraps to the first; Ctrl+Shift+Tab wraps back.
    await page.keyboard.press('Control+Tab');
    await shows(first);
    await page.keyboard.press('Control+Shift+Tab');
    await shows(second);
    await page.keyboard.press('Control+Shift+BracketLeft');
    await shows(first);
    await page.keyboard.press('Control+Shift+BracketRight');
    await shows(second);
    await page.keyboard.press('Control+1');
    await shows(first);
    // A number past the count takes the last tab.
    await page.keyboard.press('Control+3');
    await shows(second);
  });

  test('"+" opens a new chat in the workspace, and a double-click renames its tab', async () => {
    await strip().getByRole('button', { name: 'New chat', exact: true }).click();
    await strip().locator('.tab.current', { hasText: 'New session' }).waitFor();
    assert.deepEqual(await tabTitles(), ['First chat', 'Second chat', 'New session']);
    const sid = await page.getByTestId('chat').getAttribute('data-sid');
    assert.ok(sid && sid !== first && sid !== second);

    await strip().getByRole('tab', { name: 'New session' }).dblclick();
    const field = strip().getByRole('textbox', { name: 'Chat title' });
    assert.equal(await field.getAttribute('placeholder'), 'Chat title');
    // Escape leaves the title as it was.
    await field.fill('Not this');
    await field.press('Escape');
    await strip().getByRole('tab', { name: 'New session' }).waitFor();
    await strip().getByRole('tab', { name: 'New session' }).dblclick();
    await field.fill('  Third chat ');
    await field.press('Enter');
    await strip().getByRole('tab', { name: 'Third chat' }).waitFor();
    await page.locator('nav.sidebar .row', { hasText: 'Third chat' }).first().waitFor();
  });

  test('a file opened from Go to file shows in its tab in place of the chat; Escape leaves it, the tabs menu opens it, Ctrl+W closes it first', async () => {
    await page.keyboard.press('Control+p');
    const go = page.getByRole('textbox', { name: 'Go to file' });
    await go.fill('app.ts');
    await page.getByRole('option', { name: /app\.ts/ }).waitFor();
    await go.press('Enter');
    await page.locator('[data-testid="file-view"][data-path="src/app.ts"]').waitFor();
    const fileTab = strip().getByRole('tab', { name: 'app.ts' });
    assert.equal(await fileTab.getAttribute('title'), 'src/app.ts — preview (double-click to keep it open)');
    assert.equal(await page.locator('.chat-head').count(), 0);
    // The file's tab is the last: Ctrl+Tab wraps to the first chat, Ctrl+9 comes back to the file.
    await page.keyboard.press('Control+Tab');
    await shows(first);
    await page.locator('.chat-head').waitFor();
    await page.keyboard.press('Control+9');
    await page.locator('[data-testid="file-view"][data-path="src/app.ts"]').waitFor();
    await fileTab.dblclick();
    assert.equal(await fileTab.getAttribute('title'), 'src/app.ts');
    // Escape leaves the file for the chat; its tab stays.
    await page.keyboard.press('Escape');
    await page.locator('.chat-head').waitFor();
    assert.equal(await fileTab.count(), 1);

    // The tabs menu lists the chats and the file, the current one checked; with no more than
    // eight tabs it has no search field. A row picked opens its tab.
    await strip().getByRole('button', { name: 'All tabs' }).click();
    const menu = page.getByRole('menu', { name: 'All tabs' });
    assert.deepEqual(await menu.locator('.head').allInnerTexts(), ['Chats', 'Files']);
    assert.equal(await menu.getByRole('textbox', { name: 'Search tabs' }).count(), 0);
    assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), ['First chat', 'Second chat', 'Third chat', 'app.ts']);
    await menu.getByRole('menuitem', { name: 'app.ts' }).click();
    await menu.waitFor({ state: 'detached' });
    await page.locator('[data-testid="file-view"][data-path="src/app.ts"]').waitFor();
    await page.keyboard.press('Control+w');
    await page.locator('[data-testid="file-view"]').waitFor({ state: 'detached' });
    assert.equal(await fileTab.count(), 0);
    await shows(first);
  });

  test('closing a working chat asks first; "Hide" closes its tab and the agent goes on', async () => {
    await strip().getByRole('tab', { name: 'First chat' }).click();
    await shows(first);
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('Do the long work');
    await box.press('Enter');
    const tab = strip().locator('.tab', { hasText: 'First chat' });
    await tab.locator('.dot.running').waitFor({ timeout: kTurn });

    await tab.getByRole('button', { name: 'Close First chat' }).click();
    await strip().getByText('Still working — hide? It keeps running.').waitFor();
    await strip().getByRole('button', { name: 'Keep' }).click();
    await strip().getByRole('tab', { name: 'First chat' }).waitFor();

    // Ctrl+W asks the same of the open chat's tab.
    await page.keyboard.press('Control+w');
    await strip().getByText('Still working — hide? It keeps running.').waitFor();
    await strip().getByRole('button', { name: 'Hide' }).click();
    await page.waitForFunction(
      (sid) => {
        const shown = document.querySelector('[data-testid="chat"]')?.getAttribute('data-sid');
        return shown && shown !== sid;
      },
      first,
    );
    await strip().getByRole('tab', { name: 'First chat' }).waitFor({ state: 'detached' });
    assert.deepEqual(await tabTitles(), ['Second chat', 'Third chat']);
    // Its agent was left working.
    const chats = await invoke(page, 'sessions_list', { folder: project });
    assert.equal(chats.value.find((chat) => chat.id === first)?.status, 'running');
  });

  test('closing the last tabs takes the hub home', async () => {
    await page.keyboard.press('Control+w');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="chat-tabs"] [role="tab"]').length === 1);
    await page.keyboard.press('Control+w');
    await page.getByTestId('home').waitFor();
    assert.deepEqual(problems, []);
  });
});

describe('Ctrl+Shift+P in a workspace that can have a pull request', () => {
  let browser;
  let project;
  let remote;
  let lumo;

  before(async () => {
    project = makeGitProject();
    remote = mkdtempSync(path.join(os.tmpdir(), 'lumo-tabs-remote-'));
    execFileSync('git', ['init', '-q', '--bare', remote]);
    execFileSync('git', ['remote', 'add', 'origin', remote], { cwd: project });
    lumo = await startLumo({
      prepare: (home) => writeSettingsFile(home, { onboarded: true, recent_projects: [{ folder: project, name: 'shop' }] }),
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    for (const folder of [project, remote]) if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test("opens the Checks tab with the pull request form, the right pane shown again", async () => {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    const made = await invoke(page, 'session_new', { folder: project, harness: 'claude', workspace: 'new' });
    assert.ok(made.ok, made.error);
    const sid = typeof made.value === 'string' ? made.value : made.value.id;
    await openChatInHub(page, project, sid);
    await page.getByRole('button', { name: 'Right pane' }).click();
    assert.equal(await page.getByRole('button', { name: 'Right pane' }).getAttribute('aria-pressed'), 'false');
    await page.keyboard.press('Control+Shift+P');
    await page.locator('form.pr-form').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Right pane' }).getAttribute('aria-pressed'), 'true');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
