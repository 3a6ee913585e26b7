// End-to-end tests of the hub's bottom panel against `lumo --headless` in headless Chromium: a
// terminal opens in the chat's workspace and runs a command typed into it, a long command marks
// its tab busy until Ctrl-C ends it, an output of many MB shows to its last line, and the Run tab
// starts a run script that serves a port, shows its output and stops it.

import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { greetingEntries, makeGitProject, openChatInHub, openHubHome, writeChatOnDisk } from './hubFixtures.mjs';
import { kWaitMs, launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';

const kSid = 'chat-terminal';
const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');

let browser;
let lumo;
let project;
let page;
let problems = [];

before(async () => {
  browser = await launchBrowser();
  project = makeGitProject();
  lumo = await startLumo({
    prepare: (home) => {
      writeChatOnDisk(home, project, { sid: kSid, title: 'A chat with a terminal', entries: greetingEntries('Hi.') });
    },
  });
  ({ page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub')));
  await openChatInHub(page, project, kSid);
});

after(async () => {
  await page?.close();
  await browser?.close();
  await lumo?.stop();
  if (project) rmSync(project, { recursive: true, force: true });
});

/** Calls a core command through the page's own connection. */
function invoke(cmd, args) {
  return page.evaluate(
    async ({ cmd, args }) => {
      const bridge = await import(new URL('assets/bridge.js', location.href).href);
      return bridge.invokeCommand(cmd, args);
    },
    { cmd, args },
  );
}

async function shot(name) {
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, `hub-terminal-${name}.png`) });
}

const panel = () => page.locator('[data-testid="bottom-panel"]');

/** The text an emulator shows, its rows joined by new lines. */
function screenText(viewKey) {
  return page
    .locator(`.term-view[data-view-key^="${viewKey}"] .xterm-rows`)
    .evaluate((rows) => [...rows.children].map((row) => row.textContent ?? '').join('\n'));
}

/** Waits until the emulator of `viewKey` shows text matching `pattern`; answers its text. */
async function waitForScreen(viewKey, pattern, timeout = kWaitMs) {
  try {
    await page.waitForFunction(
      ({ viewKey, source }) => {
        const rows = document.querySelector(`.term-view[data-view-key^="${viewKey}"] .xterm-rows`);
        const text = rows ? [...rows.children].map((row) => row.textContent ?? '').join('\n') : '';
        return new RegExp(source).test(text);
      },
      { viewKey, source: pattern.source },
      { timeout },
    );
  } catch {
    assert.fail(`the screen never matched ${pattern}; it shows:\n${await screenText(viewKey).catch(() => '')}`);
  }
  return screenText(viewKey);
}

describe('the bottom panel', () => {
  test('opens a terminal in the chat’s workspace that runs what is typed', async () => {
    await page.keyboard.press('Control+Backquote');
    await panel().getByRole('tab', { name: 'Run' }).waitFor();
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('lumo.panel') ?? '{}').open), true);
    await panel().getByRole('tab', { name: 'Terminal' }).click();
    await page.locator('.term-view[data-view-key^="t:"] .xterm-rows').waitFor();
    await page.locator('.term-view[data-view-key^="t:"] .xterm').click();
    await page.keyboard.type('echo hi-from-$((40+2)) && pwd');
    await page.keyboard.press('Enter');
    const text = await waitForScreen('t:', /hi-from-42/);
    assert.ok(text.includes(project), `the shell runs in the project folder:\n${text}`);
    await shot('typed');
  });

  test('marks a terminal busy while a command runs, until Ctrl-C stops it', async () => {
    const tab = panel().locator('.tab', { hasText: 'Terminal' });
    await page.locator('.term-view[data-view-key^="t:"] .xterm').click();
    await page.keyboard.type('sleep 30');
    await page.keyboard.press('Enter');
    await tab.locator('[title="Running"]').waitFor();
    await page.keyboard.press('Control+c');
    await tab.locator('[title="Running"]').waitFor({ state: 'detached' });
  });

  test('shows the last lines of an output many times what the core lets wait for the page', async () => {
    // About 11 MB: the shell is held while the page writes it, and the page keeps up to its end.
    await page.locator('.term-view[data-view-key^="t:"] .xterm').click();
    await page.keyboard.type('seq 1 1500000; echo seq-ended-$((6*7))');
    await page.keyboard.press('Enter');
    const text = await waitForScreen('t:', /1499999\s*\n1500000\s*\nseq-ended-42/, 2 * kWaitMs);
    assert.ok(!/seq-ended-42\s*\n\d/.test(text), `nothing of the output comes after its end:\n${text}`);
    // Back at its prompt, the terminal is busy no more.
    await panel().locator('.tab', { hasText: 'Terminal' }).locator('[title="Running"]').waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  });

  test('sets a run command in Setup & Run, runs it, shows its output and stops it', async () => {
    await panel().getByRole('tab', { name: 'Run' }).click();
    // No run command yet: the Run tab offers Setup & Run, which opens on the run command.
    await panel().getByRole('button', { name: 'Set up' }).click();
    const sheet = page.getByRole('dialog', { name: 'Setup and Run' });
    const field = sheet.getByLabel('Your run command');
    await field.waitFor();
    await page.waitForFunction(() => document.activeElement?.matches('input.field'));
    // Port 0: the workspace's own ports were free when Lumo looked, but another Lumo on the machine
    // (a second run of these tests) may have found the same ones free and be serving on them.
    await field.fill('python3 -u -m http.server 0 --bind 127.0.0.1');
    await sheet.getByText('Not saved yet').waitFor();
    await sheet.getByRole('button', { name: 'Save' }).click();
    // Exact: the text "Not saved yet" matches "Saved" by default (any case, within the text).
    await sheet.getByText('Saved', { exact: true }).waitFor();
    await shot('sheet');
    await sheet.getByRole('button', { name: 'Close', exact: true }).last().click();
    await sheet.waitFor({ state: 'detached' });

    const run = panel().getByRole('button', { name: 'Run', exact: true });
    await run.waitFor().catch(async (error) => {
      // What the panel showed instead, and what the core says of the run, for the failure's text.
      await shot('no-run-button').catch(() => {});
      const shown = await panel().innerText().catch((e) => `unreadable: ${e.message}`);
      const status = await invoke('run_status', { folder: project, sid: kSid }).catch((e) => `failed: ${e}`);
      const core = lumo.stderr().split('\n').slice(-80).join('\n');
      throw new Error(
        `${error.message}\nthe panel showed:\n${shown}\nrun_status: ${JSON.stringify(status)}\n` +
          `problems: ${problems.join('\n')}\nthe core's log, last lines:\n${core}`,
      );
    });
    assert.match((await run.getAttribute('title')) ?? '', /^Runs python3 -u -m http\.server .* — yours \(Setup & Run\)$/);
    await run.click();
    await panel().getByRole('button', { name: 'Stop' }).waitFor();
    await panel().getByRole('tab', { name: 'Run' }).locator('[title="Running"]').waitFor();
    const text = await waitForScreen('r:', /Serving HTTP on 127\.0\.0\.1 port \d+/);
    assert.match(text, /\$ python3 -u -m http\.server/);
    await shot('running');
    await panel().getByRole('button', { name: 'Stop' }).click();
    await panel().getByRole('button', { name: 'Run', exact: true }).waitFor();
    await panel().getByRole('tab', { name: 'Run' }).locator('[title="Running"]').waitFor({ state: 'detached' });
    const status = await invoke('run_status', { folder: project, sid: kSid });
    assert.equal(status.state, 'exited');
    assert.deepEqual(problems, []);
  });

  test('shows Run when the sheet closed before the core had its save', async () => {
    // The run command of the case before is taken back: the Run tab offers Setup & Run again.
    const { mine } = await invoke('workspace_setup_get', { folder: project });
    await invoke('workspace_setup_set', { folder: project, script: mine.script ?? '', files: mine.files, run: '' });
    // A second page on the chat, whose frames to and from the core the test sees, holding the save.
    const toCore = [];
    const toPage = [];
    const checks = new Set();
    const passed = () => checks.forEach((check) => check());
    let sendSave = null;
    const second = await browser.context.newPage();
    const secondProblems = [];
    second.on('pageerror', (error) => secondProblems.push(`page error: ${error.message}`));
    await second.routeWebSocket(/\/bridge\?/, (socket) => {
      const server = socket.connectToServer();
      socket.onMessage((message) => {
        const frame = JSON.parse(String(message));
        toCore.push(frame);
        if (frame.cmd === 'workspace_setup_set') sendSave = () => server.send(message);
        else server.send(message);
        passed();
      });
      server.onMessage((message) => {
        toPage.push(JSON.parse(String(message)));
        socket.send(message);
        passed();
      });
      socket.onClose((code, reason) => server.close({ code, reason }));
      server.onClose((code, reason) => socket.close({ code, reason }));
    });
    /** Resolves once `holds()` is true, looked at as each frame passes. */
    const until = (what, holds) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          checks.delete(check);
          reject(new Error(`never saw ${what}; to the core: ${JSON.stringify(toCore.map((f) => f.cmd))}`));
        }, kWaitMs);
        const check = () => {
          if (!holds()) return;
          checks.delete(check);
          clearTimeout(timer);
          resolve();
        };
        checks.add(check);
        check();
      });
    try {
      await second.setViewportSize({ width: 1280, height: 800 });
      await second.goto(pageUrl(lumo, 'hub'));
      await second.waitForSelector(`[data-testid="chat"][data-sid="${kSid}"]`);
      const bottom = second.locator('[data-testid="bottom-panel"]');
      await bottom.getByRole('tab', { name: 'Run' }).click();
      await bottom.getByRole('button', { name: 'Set up' }).click();
      const sheet = second.getByRole('dialog', { name: 'Setup and Run' });
      await sheet.getByLabel('Your run command').fill('python3 -u -m http.server 0 --bind 127.0.0.1');
      await sheet.getByRole('button', { name: 'Save' }).click();
      await until('the save', () => sendSave !== null);
      const before = toCore.length;
      await sheet.getByRole('button', { name: 'Close', exact: true }).last().click();
      await sheet.waitFor({ state: 'detached' });
      // The run status the close asked for has come back, without a run command: the save lands after.
      await until('the answer to the run status asked at the close', () => {
        const asked = toCore.slice(before).find((f) => f.cmd === 'run_status');
        return !!asked && toPage.some((f) => f.type === 'reply' && f.id === asked.id);
      });
      sendSave();
      // The chat has run before, so Run comes in the run bar, beside the command.
      const run = bottom.getByRole('button', { name: 'Run', exact: true });
      await run.waitFor();
      assert.equal(await run.isEnabled(), true);
      assert.equal(await bottom.locator('code.cmd').innerText(), 'python3 -u -m http.server 0 --bind 127.0.0.1');
      assert.deepEqual(secondProblems, []);
    } finally {
      await second.close();
    }
  });
});
