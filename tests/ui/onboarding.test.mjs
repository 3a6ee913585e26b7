// End-to-end test of the onboarding window against `lumo --headless` in headless Chromium, from a
// fresh HOME: every step gone through to the end. The sign-in runs against the fake of Lumo's
// server, first with no program to open the browser (the address is copied instead), and with no
// keyring to keep it; Git is the system's own, the sound server a private one without a microphone
// (the way on without it; the desktop's settings app fails to open), the languages are picked and searched, the
// agents are read from the real Claude Code on PATH (the others offer their install), and the
// practice project is opened and fixed by a real Claude Code turn on the fake model, after which
// the window moves on by itself. The project chosen at the end opens in the hub that the practice
// left open. Finishing stores "onboarded", so a later start no longer counts as a first run.
// Screenshots of every step go to LUMO_UI_SCREENSHOTS (or build/).

import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { startFakeBackend, waitFor } from './fakeBackend.mjs';
import { makeGitProject, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';
import { startSoundServer } from './soundFixtures.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');
const skip = haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)';
const kTurn = 90_000;
const kRequest = 'Fix the button text — it should say Order now.';

let browser;
let folder;
let backend;
let model;
let lumo;
let page;
let project;
let hub;
let sound;
const problems = [];

// The stand-in opener goes into ~/.local/bin, first on the program's PATH, and records the address
// it was asked to open; while the file "no-browser" is there it fails, as xdg-open does on a
// desktop without a browser.
function prepareHome(home) {
  const bin = path.join(home, '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(
    path.join(bin, 'xdg-open'),
    `#!/bin/sh\n[ -e '${path.join(folder, 'no-browser')}' ] && exit 3\nprintf '%s\\n' "$1" >> '${path.join(folder, 'opened.txt')}'\nexit 0\n`,
  );
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  // The desktop's settings app, which won't start here.
  writeFileSync(path.join(bin, 'gnome-control-center'), '#!/bin/sh\nexit 1\n');
  chmodSync(path.join(bin, 'gnome-control-center'), 0o755);
}

// The terminal an install opens in ("$TERMINAL -e sh <frame>", the command beside the frame): it
// records the command it was asked to run, and runs nothing.
function writeTerminal() {
  const terminal = path.join(folder, 'terminal');
  writeFileSync(
    terminal,
    `#!/bin/sh\nfor last; do :; done\ncat "$(dirname "$last")/command.sh" >> '${path.join(folder, 'terminal.txt')}'\nexit 0\n`,
  );
  chmodSync(terminal, 0o755);
  return terminal;
}
const terminalRuns = () => (existsSync(path.join(folder, 'terminal.txt')) ? readFileSync(path.join(folder, 'terminal.txt'), 'utf8') : '');

function storedSettings(home = lumo.home) {
  try {
    return JSON.parse(readFileSync(path.join(home, '.lumo', 'config.json'), 'utf8'));
  } catch {
    return {};
  }
}

async function shot(name) {
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, `onboarding-${name}.png`) });
}

const main = () => page.getByTestId('main');
const onStep = (step) => page.waitForSelector(`main[data-view="onboarding"][data-step="${step}"]`);

/** Asks the core from inside a page, through the page's own bridge. */
function invokeIn(target, cmd, args = {}) {
  return target.evaluate(
    async ([cmd, args]) => {
      const bridge = await import(new URL('assets/bridge.js', location.href).href);
      return bridge.invokeCommand(cmd, args);
    },
    [cmd, args],
  );
}

// The notch lines the window sends, as every window hears them.
async function listenForNotchLines() {
  await page.evaluate(async () => {
    const bridge = await import(new URL('assets/bridge.js', location.href).href);
    window.__notchLines = [];
    await bridge.listen('lumo://onboarding-say', (e) => window.__notchLines.push(e.payload));
  });
}
const notchLines = () => page.evaluate(() => window.__notchLines ?? []);

async function openOnboardingPage() {
  page = await browser.context.newPage();
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.setViewportSize({ width: 640, height: 460 });
  await page.goto(pageUrl(lumo, 'onboarding'));
  await page.waitForSelector('main[data-view="onboarding"] footer');
  await listenForNotchLines();
}

describe('the onboarding window on a first start', { skip }, () => {
  before(async () => {
    browser = await launchBrowser();
    folder = mkdtempSync(path.join(os.tmpdir(), 'lumo-onboarding-test-'));
    backend = await startFakeBackend(folder, {
      routes: {
        'GET /signin': [{ signin_redirect: { code: 'abc' } }],
        'POST /v1/auth/token': [
          {
            json: {
              refresh_token: 'rt-SECRET-onb',
              access_token: 'at-SECRET-onb',
              expires_in: 3600,
              session_id: 's-1',
              user: { email: 'ada@example.com', provider: 'github', id: 'u-1' },
            },
          },
        ],
      },
    });
    // The practice turn: the agent reads the page, fixes the button, then says so. (Claude Code's
    // auto mode edits files in the chat's folder, but won't run commands offline.)
    model = await startFakeModel({
      side: 'Practice',
      steps: [
        { text: 'Looking at the page.', tool: { name: 'Read', input: { file_path: 'index.html' } } },
        {
          text: 'Fixing the button.',
          tool: { name: 'Edit', input: { file_path: 'index.html', old_string: 'Bye now', new_string: 'Order now' } },
        },
        { text: 'The button says Order now.' },
      ],
    });
    sound = await startSoundServer({ microphone: false });
    lumo = await startLumo({
      env: {
        ...model.env,
        PULSE_SERVER: sound.server,
        LUMO_API_BASE: backend.base,
        LUMO_SIGNIN_BASE: 'https://signin.example/',
        TERMINAL: writeTerminal(),
        // A session bus that isn't there: no keyring keeps the sign-in.
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(folder, 'no-bus')}`,
      },
      prepare: prepareHome,
      localBinFirst: true,
    });
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    project = makeGitProject();
    await openOnboardingPage();
  });

  after(async () => {
    await hub?.close();
    await browser?.close();
    await lumo?.stop();
    await model?.stop();
    sound?.stop();
    backend?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
    if (project) rmSync(project, { recursive: true, force: true });
  });

  test('welcome: a first run starts at the first step', async () => {
    await onStep('welcome');
    assert.equal(await page.locator('h1').innerText(), 'Talk to your coding agents');
    // No Line at the top of the screen here: the page is in a browser.
    assert.match(await page.getByTestId('welcome-line').innerText(), /^Here in your browser, Lumo lives in its Hub/);
    assert.equal(await page.getByTestId('back').count(), 0);
    assert.equal(await main().innerText(), 'Get started');
    await shot('1-welcome');
    await main().click();
    await onStep('signin');
    await waitFor('the step stored', () => storedSettings().onboarding_step === 'signin');
    // The line comes back through the core as an event, the step through a command: either may
    // arrive first.
    await waitFor('the greeting', async () => (await notchLines()).length > 0);
    assert.deepEqual(await notchLines(), [{ text: "Hi, I'm Lumo. I live up here.", glow: true, sticky: false }]);
  });

  test('sign-in: through the browser, and Continue only once signed in', async () => {
    assert.equal(await main().innerText(), 'Sign in');
    await shot('2-signin');
    // No program opens the browser: the wait goes on, with the page's address to copy.
    writeFileSync(path.join(folder, 'no-browser'), '');
    await main().click();
    const unopened = page.getByTestId('signin-unopened');
    await unopened.waitFor();
    assert.match(await unopened.innerText(), /Can't open the browser: no program opens it/);
    assert.equal(await main().innerText(), 'Waiting for your browser…');
    assert.equal(await main().isDisabled(), true);
    const shown = await page.getByLabel('Sign-in address').inputValue();
    assert.match(shown, /^https:\/\/signin\.example\/signin\?port=\d+&state=/);
    await page.getByRole('button', { name: 'Copy', exact: true }).click();
    await page.getByRole('button', { name: 'Copied', exact: true }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shown);
    await shot('2-signin-no-browser');
    // The browser opens again once there is one, at the same page.
    rmSync(path.join(folder, 'no-browser'));
    await page.getByRole('button', { name: 'Open again' }).click();
    const opened = path.join(folder, 'opened.txt');
    const url = await waitFor('the sign-in page opened', () => existsSync(opened) && readFileSync(opened, 'utf8').split('\n')[0]);
    assert.equal(url, shown);
    await shot('2-signin-waiting');
    // The test plays the browser: the sign-in page sends it back to Lumo's loopback listener.
    const answer = await fetch(url.replace('https://signin.example', backend.base));
    assert.equal(answer.status, 200);
    await page.getByTestId('signed-in').waitFor();
    assert.equal(await page.getByTestId('signed-in').innerText(), '✓ Signed in as ada@example.com');
    assert.equal(await main().innerText(), 'Continue');
    // Without a keyring the sign-in lasts this run only, and the step says so.
    assert.equal((await invokeIn(page, 'lumo_account_status')).save, false);
    assert.match(await page.getByTestId('signin-not-saved').innerText(), /couldn't save it in the system's keyring/);
    await shot('2-signin-done');
    await waitFor('the notch line', async () => (await notchLines()).some((l) => l.text === 'Signed in.'));
    assert.ok(!lumo.stderr().includes('SECRET'), 'no token in the log');
    await main().click();
    await onStep('git');
  });

  test('git: the system Git is found; Back returns to the sign-in, which stays signed in', async () => {
    await page.getByTestId('git-found').waitFor();
    assert.match(await page.getByTestId('git-found').innerText(), /^✓ Git is installed \(.*git\)\.$/);
    await shot('3-git');
    await page.getByTestId('back').click();
    await onStep('signin');
    await page.getByTestId('signed-in').waitFor();
    await main().click();
    await onStep('git');
    await page.getByTestId('git-found').waitFor();
    await main().click();
    await onStep('microphone');
  });

  test("microphone: without a microphone the step offers the way on without one, and says why Sound settings won't open", async () => {
    await waitFor('the microphone check', async () => (await main().innerText()) !== 'Checking…');
    assert.equal(await main().innerText(), 'Continue without a microphone');
    assert.equal(await page.getByTestId('mic-tag').innerText(), 'No microphone');
    assert.match(await page.getByTestId('mic-without').innerText(), /typing in the Hub works; talking needs a working mic\./);
    await page.getByRole('button', { name: 'Open Sound settings' }).click();
    const failed = page.getByTestId('settings-error');
    await failed.waitFor();
    assert.match(await failed.innerText(), /^Lumo couldn't open Sound settings: no program opens it \(.*gnome-control-center ended with exit code: 1\)\.$/);
    await shot('4-microphone');
    await main().click();
    await onStep('language');
  });

  test('languages: quick picks and the full list with its search, stored on Continue', async () => {
    assert.equal(await page.getByTestId('language-summary').innerText(), 'English selected');
    await page.getByRole('button', { name: 'Français' }).click();
    assert.equal(await page.getByTestId('skip').count(), 1);
    await shot('5-language');
    await page.getByRole('button', { name: 'All 99 languages' }).click();
    assert.equal(await page.getByTestId('skip').count(), 0);
    assert.equal(await main().innerText(), 'Done');
    const search = page.getByPlaceholder('Search 99 languages');
    await search.fill('pt');
    assert.deepEqual(await page.getByTestId('language-list').locator('label').allInnerTexts(), [
      'Portuguese (Brazil)',
      'Portuguese (Portugal)',
    ]);
    await search.fill('qqq');
    await page.getByText('No language matches.').waitFor();
    await search.fill('swa');
    await page.getByRole('checkbox', { name: 'Swahili' }).check();
    assert.equal(await page.getByTestId('language-summary').innerText(), '3 selected: English, French, Swahili');
    await shot('5-language-list');
    await main().click();
    assert.equal(await main().innerText(), 'Continue');
    // The chosen language that is not a quick pick shows as a chip of its own.
    await page.getByRole('button', { name: 'Swahili' }).waitFor();
    await main().click();
    await onStep('agents');
    await waitFor('the languages stored', () => JSON.stringify(storedSettings().voice_languages) === '["en","fr","sw"]');
  });

  test('agents: Claude Code is ready, the agents Lumo installs offer it; a reload resumes at the stored step', async () => {
    const claude = page.locator('.tile[data-agent="claude"]');
    await claude.waitFor();
    assert.match(await claude.innerText(), /Claude Code\s+Ready/);
    // Codex, OpenCode and pi install with npm in a terminal, Cursor with its own shell installer.
    for (const id of ['codex', 'opencode', 'cursor', 'pi']) {
      const tile = page.locator(`button.tile[data-agent="${id}"]`);
      await tile.waitFor();
      assert.match(await tile.innerText(), /\sInstall$/);
    }
    await page.locator('button.tile[data-agent="codex"]').click();
    await waitFor('the install in a terminal', () => terminalRuns().includes("'npm' 'install' '-g'"));
    assert.match(terminalRuns(), /'@openai\/codex'/);
    await page.locator('button.tile[data-agent="cursor"]').click();
    await waitFor("Cursor's install in a terminal", () =>
      terminalRuns().includes('curl https://cursor.com/install -fsS | bash'),
    );
    assert.equal(await page.getByTestId('agents-error').count(), 0);
    await waitFor('the agents notch line', async () =>
      (await notchLines()).some((l) => /Claude Code( is| and .* are|.*agents) ready|agents ready/.test(l.text)),
    );
    await shot('6-agents');
    await page.reload();
    await onStep('agents');
    await listenForNotchLines();
    await page.locator('.tile[data-agent="claude"]').waitFor();
    await main().click();
    await onStep('practice');
  });

  test('practice: the project opens, a real turn fixes the button, and the window moves on by itself', async () => {
    assert.equal(await main().innerText(), 'Open practice project');
    assert.equal(await page.getByTestId('skip').count(), 1);
    await shot('7-practice');
    await main().click();
    const status = page.getByTestId('practice-status');
    await status.waitFor();
    assert.equal(await status.getAttribute('data-phase'), 'waiting');
    assert.equal(await status.innerText(), 'No need to wait — Continue, and the practice stays open in the Hub.');
    assert.equal(await page.getByTestId('skip').count(), 0);
    await waitFor('the sticky notch line', async () =>
      (await notchLines()).some((l) => l.text === `Say: “${kRequest}”` && l.sticky === true),
    );
    const settings = storedSettings();
    const practiceFolder = path.join(lumo.home, 'Lumo', 'Practice');
    assert.equal(settings.practice_card, practiceFolder);
    assert.match(readFileSync(path.join(practiceFolder, 'index.html'), 'utf8'), /Bye now/);
    await shot('7-practice-waiting');

    // The user types the request in the hub, in the practice chat the project opened.
    hub = await browser.context.newPage();
    hub.on('pageerror', (error) => problems.push(`hub page error: ${error.message}`));
    await hub.goto(pageUrl(lumo, 'hub'));
    await hub.waitForSelector('main[data-view="hub"]');
    const chat = await invokeIn(page, 'practice_check', { sid: null });
    assert.equal(chat.practice, true);
    assert.equal(typeof chat.sid, 'string');
    const sent = invokeIn(hub, 'chat_send', { folder: practiceFolder, text: kRequest, paths: [] });

    await page.waitForSelector('[data-testid="practice-status"][data-phase="done"]', { timeout: kTurn });
    assert.equal(await status.innerText(), "✓ Done — the button says Order now. That's the whole loop.");
    // The chat works in a workspace of its own: the core read the page there.
    const judged = await invokeIn(page, 'practice_check', { sid: chat.sid });
    assert.deepEqual([judged.changed, judged.fixed, judged.failed], [true, true, false]);
    await shot('7-practice-done');
    await sent;
    // 2.5 seconds later the window goes on by itself; the card is gone and the sticky line cleared.
    await onStep('done');
    await waitFor('the card cleared', () => storedSettings().practice_card === null);
    await waitFor('the sticky line cleared', async () =>
      (await notchLines()).some((l) => l.text === `Say: “${kRequest}”` && l.clear === true),
    );
  });

  test('done: a project folder finishes onboarding, with Lumo opening at login', async () => {
    const login = page.getByRole('checkbox', { name: 'Open Lumo when you log in' });
    await login.waitFor();
    assert.equal(await login.isChecked(), true);
    assert.equal(await page.getByTestId('back').count(), 0);
    await shot('8-done');
    await main().click();
    // No system dialog here: the page asks for the folder's path itself.
    const dialog = page.getByRole('dialog', { name: 'Open a project folder' });
    await dialog.waitFor();
    await dialog.getByLabel('Folder path').fill(project);
    await shot('8-done-folder');
    await dialog.getByLabel('Folder path').press('Enter');
    // Two writes: "onboarded", then the stored step cleared.
    await waitFor('onboarding stored as finished, its step cleared', () => {
      const settings = storedSettings();
      return settings.onboarded === true && (settings.onboarding_step ?? null) === null;
    });
    assert.ok(existsSync(path.join(lumo.home, '.config', 'autostart')), 'the login item was written');
    // The hub, open since the practice, takes the project: a new chat in it, the project chosen.
    const sheet = hub.getByRole('dialog', { name: 'Create' });
    await sheet.waitFor();
    const chosen = sheet.locator('[data-menu="project"] > button');
    assert.equal(await chosen.getAttribute('title'), project);
    assert.equal(await chosen.locator('.name').innerText(), path.basename(project));
    assert.equal(await chosen.locator('.tag').innerText(), 'new');
    await hub.screenshot({ path: path.join(screenshots, 'onboarding-8-done-hub.png') });
    assert.deepEqual(problems, []);
  });

  test('the next start is no first run: onboarding counts as done and sends no notch lines', async () => {
    const settings = storedSettings();
    await lumo.stop();
    lumo = await startLumo({ prepare: (home) => writeSettingsFile(home, settings) });
    await openOnboardingPage();
    assert.equal(await invokeIn(page, 'onboarding_done'), true);
    // Opened again from the menu: from its first step, and silent towards the notch.
    await onStep('welcome');
    await main().click();
    await onStep('signin');
    // The greeting would have gone out before the step was stored; one more round trip through
    // the core lets any event sent before it arrive.
    await waitFor('the step stored', () => storedSettings().onboarding_step === 'signin');
    await invokeIn(page, 'onboarding_done');
    assert.deepEqual(await notchLines(), []);
  });
});
