// End-to-end test of the chain bar against `lumo --headless` in headless Chromium: a chat on disk
// runs the last step of a paused chain in "chains.json"; the bar shows the steps and its buttons,
// and "Cancel chain" goes through the core, whose answer shows as a toast.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeGitProject, openHubHome, writeChatOnDisk } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

const kBridge = 'assets/bridge.js';
const kStart = Date.UTC(2026, 0, 5, 9, 0, 0);

let browser;
let lumo;
let project;

function chainOnDisk(home) {
  writeChatOnDisk(home, project, {
    sid: 'chat-build',
    title: 'Build the cache',
    harness: 'codex',
    entries: [
      { kind: 'user', ts: kStart, text: 'Build it' },
      { kind: 'agent', ts: kStart + 2000, text: 'Two tests fail.' },
    ],
  });
  const step = (agent, part, status, sid, label = null) => ({ agent, model: null, label, effort: null, part, plan: false, helper: null, sid, status, note: null, started: 0, ended: 0 });
  const chain = {
    id: 'ch-0a1b2c3d',
    folder: project,
    job: 'cache the lookups',
    steps: [step('claude', 'plan the cache', 'done', 'chat-plan', 'Opus · 200K'), step('codex', 'build it', 'problems', 'chat-build')],
    current: 1,
    status: 'paused',
    pending: null,
    created: kStart,
    updated: kStart,
  };
  mkdirSync(path.join(home, '.lumo'), { recursive: true, mode: 0o700 });
  writeFileSync(path.join(home, '.lumo', 'chains.json'), `${JSON.stringify([chain], null, 2)}\n`);
}

before(async () => {
  browser = await launchBrowser();
  project = makeGitProject();
  lumo = await startLumo({ prepare: chainOnDisk });
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
  if (project) rmSync(project, { recursive: true, force: true });
});

describe('the chain bar', () => {
  test('shows the chat’s chain and cancels it through the core', async () => {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    try {
      await page.evaluate(
        async ({ kBridge, folder }) => {
          const bridge = await import(new URL(kBridge, location.href).href);
          await bridge.invokeCommand('lumo_set_active', { folder });
          await bridge.invokeCommand('session_open', { folder, sid: 'chat-build' });
          localStorage.setItem('lumo.hubView', 'hub');
        },
        { kBridge, folder: project },
      );
      await page.reload();
      await page.waitForSelector('[data-testid="chat"][data-sid="chat-build"]');
      await page.getByText('Two tests fail.').waitFor();

      const bar = page.getByTestId('chain-bar');
      await bar.waitFor();
      assert.match(await bar.innerText(), /Chain[\s\S]*Plan · Opus[\s\S]*→[\s\S]*2[\s\S]*Build/);
      assert.match(await bar.getAttribute('title'), /^The job: cache the lookups\n1\. Claude Code \(Opus · 200K\) — plan the cache \(done\)/);
      await bar.getByRole('button', { name: 'Continue' }).waitFor();
      await bar.getByRole('button', { name: 'Cancel chain' }).click();
      await page.getByText('Cancelled the chain at step 2 (Codex). What it changed so far stays in the workspace.').waitFor();
      await bar.waitFor({ state: 'detached' });
      const [chain] = JSON.parse(readFileSync(path.join(lumo.home, '.lumo', 'chains.json'), 'utf8'));
      assert.equal(chain.status, 'cancelled');
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });
});
