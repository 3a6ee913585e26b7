// End-to-end tests of the chat's actions against `lumo --headless` in headless Chromium: a chat
// written on disk with two turns and their checkpoints in a real git project; its last turn is
// undone and redone, a new chat is forked from it, its permission mode is picked, and the Checks
// tab lists its checkpoints. A step whose core command does not exist yet is skipped naming that
// command. Screenshots go to LUMO_UI_SCREENSHOTS (or build/).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeGitProject, projectDataKey, writeChatOnDisk } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');
const kBridge = 'assets/bridge.js';
const kStart = Date.UTC(2026, 0, 5, 9, 0, 0);

let browser;
let lumo;
let project;

/** Two turns, each after its checkpoint; the checkpoints point at the project's one commit. */
function twoTurns(home) {
  const entries = [
    { kind: 'user', ts: kStart, text: 'First request' },
    { kind: 'agent', ts: kStart + 2000, text: 'First reply' },
    { kind: 'user', ts: kStart + 10_000, text: 'Second request' },
    { kind: 'agent', ts: kStart + 12_000, text: 'Second reply' },
  ];
  writeChatOnDisk(home, project, { sid: 'chat-actions', title: 'An actions chat', entries });
  const commit = execFileSync('git', ['rev-parse', 'HEAD'], { cwd: project }).toString().trim();
  for (const n of [1, 2]) execFileSync('git', ['update-ref', `refs/lumo-checkpoints/chat-actions/${n}`, commit], { cwd: project });
  const lines = [
    { n: 1, commit, ts: kStart + 500, prompt: 'First request' },
    { n: 2, commit, ts: kStart + 10_500, prompt: 'Second request' },
  ];
  const dir = path.join(home, '.lumo', 'projects', projectDataKey(project), 'sessions', 'chat-actions');
  writeFileSync(path.join(dir, 'checkpoints.jsonl'), lines.map((l) => `${JSON.stringify(l)}\n`).join(''));
}

before(async () => {
  browser = await launchBrowser();
  project = makeGitProject();
  lumo = await startLumo({ prepare: twoTurns });
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
  if (project) rmSync(project, { recursive: true, force: true });
});

async function shot(page, name) {
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, `hub-actions-${name}.png`) });
}

/** The commands of `names` the running core does not have. */
async function missingCommands(page, names) {
  return page.evaluate(
    async ({ kBridge, names }) => {
      const bridge = await import(new URL(kBridge, location.href).href);
      const missing = [];
      for (const name of names) {
        const error = await bridge.invokeRaw(name, {}).then(
          () => null,
          (e) => String(e?.message ?? e),
        );
        if (error && /^Command \S+ not found$/.test(error)) missing.push(name);
      }
      return missing;
    },
    { kBridge, names },
  );
}

describe("the chat's actions against the core", () => {
  let page;
  let missing = [];
  const problems = [];

  before(async () => {
    page = await browser.context.newPage();
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(pageUrl(lumo, 'hub'));
    await page.waitForSelector('main[data-view="hub"] nav.sidebar');
    missing = await missingCommands(page, ['lumo_set_active', 'lumo_active', 'session_open', 'session_active', 'transcript_page']);
    if (missing.length) return;
    // The chat is opened through the core, and the page reloads into the chat view it remembers.
    await page.evaluate(
      async ({ kBridge, folder }) => {
        const bridge = await import(new URL(kBridge, location.href).href);
        await bridge.invokeCommand('lumo_set_active', { folder });
        await bridge.invokeCommand('session_open', { folder, sid: 'chat-actions' });
        localStorage.setItem('lumo.hubView', 'hub');
      },
      { kBridge, folder: project },
    );
    await page.reload();
    await page.waitForSelector('[data-testid="chat"][data-sid="chat-actions"]');
    await page.getByText('Second reply').waitFor();
  });

  after(async () => {
    await page?.close();
  });

  function needsCore(t) {
    if (missing.length) t.skip(`the core has no ${missing.join(', ')} yet`);
    return missing.length > 0;
  }

  test('undoes the last turn after asking, dims it, and brings it back with Redo', async (t) => {
    if (needsCore(t)) return;
    const last = page.locator('.bubble.agent', { hasText: 'Second reply' });
    // Only the newest turn can be undone.
    assert.equal(await page.locator('.bubble.agent', { hasText: 'First reply' }).getByRole('button', { name: 'Undo' }).count(), 0);
    await last.getByRole('button', { name: 'Undo' }).click();
    await last.getByText('Undo this turn? It changed no files and Claude Code forgets it.').waitFor();
    await shot(page, '1-undo-ask');
    await last.getByRole('group', { name: 'Undo' }).getByRole('button', { name: 'Undo' }).click();
    await last.getByRole('button', { name: 'Redo' }).waitFor();
    assert.ok(await page.locator('.entry.dimmed', { hasText: 'Second request' }).count());
    // The turn before is now the one Undo offers.
    await page.locator('.bubble.agent', { hasText: 'First reply' }).getByRole('button', { name: 'Undo' }).waitFor();
    await shot(page, '2-undone');
    await last.getByRole('button', { name: 'Redo' }).click();
    await last.getByRole('button', { name: 'Undo' }).waitFor();
    assert.equal(await page.locator('.entry.dimmed').count(), 0);
    await shot(page, '3-redone');
    assert.deepEqual(problems, []);
  });

  test('picks the permission mode from the composer', async (t) => {
    if (needsCore(t)) return;
    const picker = page.locator('[data-picker="mode"]');
    await picker.getByRole('button', { name: 'Auto' }).click();
    await shot(page, '4-mode-menu');
    // Claude Code's middle mode says what its accept-edits mode lets through: its file commands in
    // the project, like "ls | wc -l > count.txt", don't ask (the app test of the real Claude Code
    // holds it to that).
    const most = picker.getByRole('menuitemradio', { name: /Ask: most commands/ });
    assert.match(await most.innerText(), /file commands Claude Code counts as edits there \(rm, mkdir, touch, cp, sed, or writing a file with >\)/);
    await picker.getByRole('menuitemradio', { name: /Ask: everything/ }).click();
    await picker.getByRole('button', { name: 'Ask: everything' }).waitFor();
    assert.deepEqual(problems, []);
  });

  test('the slash menu offers the Lumo commands and picks one with Tab', async (t) => {
    if (needsCore(t)) return;
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('');
    await box.pressSequentially('/ren');
    await page.getByRole('option', { name: /\/rename/ }).waitFor();
    await shot(page, '5-slash');
    await box.press('Tab');
    assert.equal(await box.inputValue(), '/rename ');
    await box.fill('');
  });

  test('Arrow Up and Down walk through the sent requests and back to the draft', async (t) => {
    if (needsCore(t)) return;
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('my draft');
    await box.press('Home');
    await box.press('ArrowUp');
    assert.equal(await box.inputValue(), 'Second request');
    await box.press('ArrowUp');
    assert.equal(await box.inputValue(), 'First request');
    await box.press('End');
    await box.press('ArrowDown');
    assert.equal(await box.inputValue(), 'Second request');
    await box.press('End');
    await box.press('ArrowDown');
    assert.equal(await box.inputValue(), 'my draft');
    await box.fill('');
  });

  test('/plan puts the chat in plan mode and notes it in the transcript', async (t) => {
    if (needsCore(t)) return;
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('/plan');
    await box.press('Enter');
    await page.locator('[data-picker="mode"]').getByRole('button', { name: 'Plan' }).waitFor();
    await page.getByText('Plan mode — Claude plans and changes nothing until you approve the plan').waitFor();
    assert.equal(await box.inputValue(), '');
  });

  test('the Checks tab shows the workspace and the checkpoints', async (t) => {
    if (needsCore(t)) return;
    await page.getByRole('tab', { name: 'Checks' }).click();
    const checks = page.locator('[data-testid="checks"]');
    await checks.getByText('Workspace', { exact: true }).waitFor();
    await checks.getByText('Work in a workspace to open a pull request.').waitFor();
    await checks.locator('.checkpoint[data-n="2"]').waitFor();
    await checks.getByText('Spotlight checks a workspace out in this root.').waitFor();
    await shot(page, '6-checks');
  });

  test('forks a new chat from after the last reply', async (t) => {
    if (needsCore(t)) return;
    const last = page.locator('.bubble.agent', { hasText: 'Second reply' });
    await last.getByRole('button', { name: 'Fork after this reply' }).click();
    await last.getByText(/Start a new chat from after this reply\?/).waitFor();
    await last.getByRole('button', { name: 'Fork', exact: true }).click();
    await page.waitForSelector('[data-testid="chat"]:not([data-sid="chat-actions"])', { timeout: 60_000 });
    // The new chat says where it came from, as a divider after the conversation it took.
    await page.locator('.divider', { hasText: /^Forked from “.*” after this reply/ }).waitFor();
    assert.equal(await page.locator('.fallback').count(), 0);
    await shot(page, '7-forked');
    assert.deepEqual(problems, []);
  });
});
