// End-to-end test of a chat whose workspace couldn't be made, against `lumo --headless` in headless
// Chromium with the real Claude Code, offline against the fake model server: in a repository with
// no commit yet the new chat's workspace fails and the chat moves to the project folder. The card
// above the composer says so and that what the user sends waits; the request typed meanwhile
// waits in the queue until "Continue anyway", then runs in the project folder.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { waitFor } from './fakeBackend.mjs';
import { openChatInHub, openHubHome } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

const skip = haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)';
const kTurn = 90_000;

/** A command sent from the page; resolves with its value or throws the core's text. */
function invokeIn(page, cmd, args) {
  return page.evaluate(
    async ([cmd, args]) => {
      const bridge = await import(new URL('assets/bridge.js', location.href).href);
      return bridge.invokeCommand(cmd, args);
    },
    [cmd, args],
  );
}

describe('a chat whose workspace could not be made', { skip }, () => {
  let browser;
  let model;
  let lumo;
  let project;
  let page;
  let problems = [];

  before(async () => {
    browser = await launchBrowser();
    model = await startFakeModel({
      side: 'Notes',
      steps: [
        { text: 'Writing the notes.', tool: { name: 'Write', input: { file_path: 'notes.txt', content: 'noted\n' } } },
        { text: 'The notes are written.' },
      ],
    });
    lumo = await startLumo({ env: model.env });
    // "git init" and a file, nothing committed: no worktree can start from it.
    project = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'lumo-hub-empty-repo-')));
    execFileSync('git', ['init', '-q', '-b', 'main'], { cwd: project });
    writeFileSync(path.join(project, 'README.md'), '# Draft\n');
    ({ page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub')));
  });

  after(async () => {
    await page?.close();
    await browser?.close();
    await lumo?.stop();
    await model?.stop();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  test('says why what is sent waits, and "Continue anyway" runs it in the project folder', async () => {
    await invokeIn(page, 'lumo_set_active', { folder: project });
    const chat = await invokeIn(page, 'session_new', { folder: project, harness: 'claude', workspace: 'new' });
    await openChatInHub(page, project, chat.id);

    const card = page.getByTestId('setup-card');
    await page.locator('[data-testid="setup-card"][data-state="failed"]').waitFor({ timeout: kTurn });
    assert.match(await card.innerText(), /Couldn't make the workspace\./);
    assert.match(await card.innerText(), /What you send waits until you continue — it then works in the project folder\./);
    assert.match(await card.innerText(), /The repository has no commit yet/);

    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('Write the notes');
    await box.press('Enter');
    const queued = () => invokeIn(page, 'chat_queue', { folder: project, sid: chat.id });
    await waitFor('the request queued', async () => (await queued()).some((q) => q.text === 'Write the notes'));
    assert.equal(existsSync(path.join(project, 'notes.txt')), false);

    await card.getByRole('button', { name: 'Continue anyway' }).click();
    await card.waitFor({ state: 'detached' });
    await page.locator('.entry[data-o] .bubble.agent', { hasText: 'The notes are written.' }).waitFor({ timeout: kTurn });
    assert.equal(readFileSync(path.join(project, 'notes.txt'), 'utf8'), 'noted\n');
    assert.deepEqual(await queued(), []);
    assert.deepEqual(problems, []);
  });
});
