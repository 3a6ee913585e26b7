// End-to-end tests of the chain bar and the tasks board against `lumo --headless` in headless
// Chromium. A chat on disk runs the last step of a paused chain in "chains.json"; the bar shows the
// steps and its buttons, and "Cancel chain" goes through the core, whose answer shows as a toast.
// Then a running chain with the real Claude Code, offline against the fake model server: handed
// over from its first step, the chain starts its second in a new chat whose turn the slow model
// holds open; the board follows the steps moving, and the bar's "Cancel chain" ends that turn.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { waitFor } from './fakeBackend.mjs';
import { makeGitProject, openChatInHub, openHubHome, projectDataKey, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';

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

const kTasksTool = path.join(repoRoot, 'src/harness/agent-files/lumo_tasks.py');
const kTurn = 90_000;
const skipAgent = haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)';

/** Asks the core from inside a page, through the page's own bridge. */
function invokeIn(page, cmd, args = {}) {
  return page.evaluate(
    async ({ kBridge, cmd, args }) => {
      const bridge = await import(new URL(kBridge, location.href).href);
      return bridge.invokeCommand(cmd, args);
    },
    { kBridge, cmd, args },
  );
}

describe('a running chain with the real Claude Code', { skip: skipAgent }, () => {
  const id = 'ch-5e6f7a8b';
  let model;
  let running;
  let folder;
  let stepChat;
  const problems = [];

  const chains = () => JSON.parse(readFileSync(path.join(running.home, '.lumo', 'chains.json'), 'utf8'));

  before(async () => {
    // The step's turn waits on the model long enough to be cancelled while it works.
    model = await startFakeModel({ side: 'Build the cache', steps: [{ delay_ms: 120_000, text: 'Built it, too late.' }] });
    folder = makeGitProject();
    const start = Date.now() - 60_000;
    running = await startLumo({
      env: model.env,
      prepare: (home) => {
        writeSettingsFile(home, { onboarded: true, recent_projects: [{ folder, name: 'shop' }] });
        writeChatOnDisk(home, folder, {
          sid: 'chat-plan',
          title: 'Plan the cache',
          harness: 'codex',
          entries: [
            { kind: 'user', ts: start, text: 'Plan the cache' },
            { kind: 'agent', ts: start + 2000, text: 'The plan: cache the lookups by key.' },
          ],
        });
        // The planning chat stopped with a step of its task list open, so the board lists it.
        const sessionDir = path.join(home, '.lumo', 'projects', projectDataKey(folder), 'sessions', 'chat-plan');
        execFileSync('python3', [kTasksTool, 'plan', 'Plan the cache'], { env: { ...process.env, HOME: home, LUMO_SESSION_DIR: sessionDir } });
        execFileSync('python3', [kTasksTool, 'start', '1'], { env: { ...process.env, HOME: home, LUMO_SESSION_DIR: sessionDir } });
        const step = (agent, part, status, sid) => ({ agent, model: null, label: null, effort: null, part, plan: false, helper: null, sid, status, note: null, started: sid ? start : 0, ended: 0 });
        // Step 1 ended its turn without handing over: it waits for the user.
        const chain = {
          id,
          folder,
          job: 'cache the lookups',
          steps: [step('codex', 'plan the cache', 'waiting', 'chat-plan'), step('claude', 'build it', '', null)],
          current: 0,
          status: 'running',
          pending: null,
          created: start,
          updated: start,
        };
        writeFileSync(path.join(home, '.lumo', 'chains.json'), `${JSON.stringify([chain], null, 2)}\n`);
      },
    });
  });

  after(async () => {
    await running?.stop();
    await model?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test('the board shows step 1 done and step 2 running in its new chat', async () => {
    const page = await browser.context.newPage();
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    try {
      await page.setViewportSize({ width: 340, height: 600 });
      await page.goto(pageUrl(running, 'board'));
      await invokeIn(page, 'open_aux_window', { kind: 'board' });
      const planRow = page.locator('.row[data-sid="chat-plan"]');
      await planRow.waitFor();
      assert.equal((await planRow.locator('.chain').textContent()).trim(), 'Chain 1/2');

      // The user hands the waiting step over from the hub's chain bar (the board only shows the
      // chain); the note is its chat's last words.
      const hub = await openHubHome(browser, pageUrl(running, 'hub'));
      const answer = await invokeIn(hub.page, 'chain_control', { id, action: 'hand_over' });
      await hub.page.close();
      assert.equal(answer, 'Moved on: step 2 — Claude Code — build it — in a new chat.');
      const [moved] = chains();
      assert.equal(moved.status, 'running');
      assert.equal(moved.current, 1);
      assert.deepEqual(moved.steps.map((s) => s.status), ['done', 'running']);
      assert.equal(moved.steps[0].note, 'The plan: cache the lookups by key.');
      stepChat = moved.steps[1].sid;
      assert.ok(stepChat && stepChat !== 'chat-plan');

      // The new chat's turn reaches the model, which holds it; the board moves the tag along.
      const stepRow = page.locator(`.row[data-sid="${stepChat}"]`);
      await stepRow.waitFor({ timeout: kTurn });
      await page.waitForFunction(
        (sid) => document.querySelector(`.row[data-sid="${sid}"]`)?.getAttribute('data-state') === 'working',
        stepChat,
        { timeout: kTurn },
      );
      assert.equal((await stepRow.locator('.chain').textContent()).trim(), 'Chain 2/2');
      await planRow.locator('.chain').waitFor({ state: 'detached' });
      // The board shows the step working once its agent starts, which may be before the agent's
      // first request reaches the model.
      const prompt = await waitFor(
        "step 2's request to the model",
        () => {
          const last = JSON.stringify(model.turnBodies().at(-1) ?? {});
          return /you are step 2 of 2/.test(last) && last;
        },
        kTurn,
      );
      assert.match(prompt, /Step 1 \(Codex\) handed over with this note:\\n---\\nThe plan: cache the lookups by key\.\\n---/);
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test('the chain bar’s cancel ends the running step’s turn', async () => {
    assert.ok(stepChat, 'the step runs in its chat');
    const { page, problems: hubProblems } = await openHubHome(browser, pageUrl(running, 'hub'));
    try {
      await openChatInHub(page, folder, stepChat);
      const composer = page.getByTestId('composer');
      await composer.getByRole('button', { name: 'Stop' }).waitFor({ timeout: kTurn });
      const bar = page.getByTestId('chain-bar');
      await bar.waitFor();
      assert.equal(await bar.getByRole('button', { name: 'Continue' }).count(), 0);
      await bar.getByRole('button', { name: 'Cancel chain' }).click();
      await page.getByText('Cancelled the chain at step 2 (Claude Code). What it changed so far stays in the workspace.').waitFor();
      await bar.waitFor({ state: 'detached' });
      // The turn that the model still held is over: the composer sends again.
      await composer.locator('button[title="Send"]').waitFor({ timeout: kTurn });
      const [cancelled] = chains();
      assert.equal(cancelled.status, 'cancelled');
      assert.deepEqual(cancelled.steps.map((s) => s.status), ['done', 'cancelled']);
      assert.deepEqual(hubProblems, []);
    } finally {
      await page.close();
    }
  });
});
