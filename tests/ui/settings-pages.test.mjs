// End-to-end tests of the Voice, Workspaces and Account settings pages against `lumo --headless`
// in headless Chromium, with the fake of Lumo's server for the account: each page's controls save
// through the core into config.json, a value a setting can't hold is refused with its message and
// the file left as it was, a branch start git would refuse is shown and never saved, the account
// is signed in through the browser sign-in, its computers and product e-mails changed, and a
// restart of the program shows every change read back. Screenshots go to LUMO_UI_SCREENSHOTS (or
// build/).

import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startFakeBackend, waitFor } from './fakeBackend.mjs';
import { invoke, makeGitProject, openHubHome, openSettings, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';
import { startSoundServer } from './soundFixtures.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');

let browser;
let folder;
let fake;
let project;
let lumo;
let hub;
// The settings file of the first run, for the second run's home.
let kept = null;
// Whether the first run could keep the sign-in in the credential vault.
let signinKept = false;
// The terminal shell the first run picked.
let pickedShell = null;

const hoursAgo = (h) => new Date(Date.now() - h * 3_600_000).toISOString();

// The stand-in browser opener goes into ~/.local/bin, first on the program's PATH, and records the
// address it was given.
function prepareHome(home, settings) {
  writeSettingsFile(home, settings);
  const bin = path.join(home, '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(folder, 'opened.txt')}'\nexit 0\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
}

let sound;

async function start(settings) {
  lumo = await startLumo({
    env: { LUMO_API_BASE: fake.base, LUMO_SIGNIN_BASE: 'https://signin.example', PULSE_SERVER: sound.server },
    prepare: (home) => prepareHome(home, settings),
    localBinFirst: true,
  });
  hub = await openHubHome(browser, pageUrl(lumo, 'hub'));
}

async function restart() {
  kept = stored();
  assert.deepEqual(hub.problems, []);
  await hub.page.close();
  await lumo.stop();
  await start(kept);
}

before(async () => {
  browser = await launchBrowser();
  sound = await startSoundServer();
  folder = mkdtempSync(path.join(os.tmpdir(), 'lumo-settings-pages-'));
  project = makeGitProject();
  fake = await startFakeBackend(folder, {
    routes: {
      'GET /signin': [{ signin_redirect: { code: 'abc' } }],
      'POST /v1/auth/token': [
        {
          json: {
            refresh_token: 'rt-SECRET-pages-1',
            access_token: 'at-SECRET-pages-1',
            expires_in: 3600,
            session_id: 's-1',
            user: { email: 'ada@example.com', provider: 'google', id: 'u-1' },
          },
        },
      ],
      'POST /v1/auth/refresh': [
        {
          json: {
            refresh_token: 'rt-SECRET-pages-2',
            access_token: 'at-SECRET-pages-2',
            expires_in: 3600,
            session_id: 's-1',
            user: { email: 'ada@example.com', provider: 'google', id: 'u-1' },
          },
        },
      ],
      'GET /v1/me': [{ json: { email: 'ada@example.com', email_opt_in: false } }],
      'POST /v1/prefs': [{ json: { ok: true } }],
      'GET /v1/sessions': [
        { status: 503, json: { error: 'The server is having a moment.' } },
        {
          json: {
            sessions: [
              { id: 's-2', device_name: 'Old laptop', last_used_at: hoursAgo(3), current: false },
              { id: 's-1', device_name: 'This desk', last_used_at: hoursAgo(0), current: true },
            ],
          },
        },
      ],
      'DELETE /v1/sessions/s-2': [{ status: 500, json: { error: 'The server is having a moment.' } }, { json: { ok: true } }],
      'POST /v1/auth/signout': [{ json: { signed_out: 1 } }],
    },
  });
  await start({ onboarded: true, ports_per_workspace: 0, recent_projects: [{ folder: project, name: 'Demo' }] });
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
  fake?.stop();
  sound?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
  if (project) rmSync(project, { recursive: true, force: true });
});

// The page at its top, and when it is longer than the window, once more scrolled to its end.
async function shot(name) {
  mkdirSync(screenshots, { recursive: true });
  const area = hub.page.locator('section.page-area');
  await area.evaluate((element) => element.scrollTo(0, 0));
  await hub.page.screenshot({ path: path.join(screenshots, `settings-${name}.png`) });
  if (await area.evaluate((element) => element.scrollHeight > element.clientHeight + 8)) {
    await area.evaluate((element) => element.scrollTo(0, element.scrollHeight));
    await hub.page.screenshot({ path: path.join(screenshots, `settings-${name}-end.png`) });
  }
}

const configText = () => readFileSync(path.join(lumo.home, '.lumo', 'config.json'), 'utf8');
const stored = () => JSON.parse(configText());

/** Sets a value the setting can't hold straight through the core: refused with a message, the file untouched. */
async function assertRefused(key, value) {
  const before = configText();
  const answer = await invoke(hub.page, 'lumo_config_set', { key, value });
  assert.equal(answer.ok, false, `${key} = ${JSON.stringify(value)} was accepted`);
  assert.match(answer.error, new RegExp(key));
  assert.equal(configText(), before);
}

const pageArea = () => hub.page.locator('section.page-area');
const rowOf = (label) => pageArea().locator('.setting-row').filter({ has: hub.page.locator('.label', { hasText: new RegExp(`^${label}$`) }) });

describe('the Voice page', () => {
  test('saves languages, pauses and switches, and refuses a wait the voice has not got', async () => {
    await openSettings(hub.page, 'voice');
    const page = hub.page;
    const area = pageArea();
    const mic = area.getByRole('button', { name: 'Microphone', exact: true });
    await waitFor('the devices', async () => (await mic.innerText()) === 'System default (VirtualMic)');

    // A microphone stored by its label, as older versions did, is found again by that label.
    await page.evaluate(() => localStorage.setItem('lumo.inputDevice', 'VirtualMic'));
    await openSettings(hub.page, 'shortcuts');
    await openSettings(hub.page, 'voice');
    await waitFor('the microphone found by its label', async () =>
      (await mic.innerText()) === 'VirtualMic' && (await page.evaluate(() => localStorage.getItem('lumo.inputDevice'))) !== 'VirtualMic',
    );
    assert.equal(await page.evaluate(() => localStorage.getItem('lumo.inputDeviceName')), 'VirtualMic');

    const speaker = area.getByRole('button', { name: 'Speaker', exact: true });
    await speaker.click();
    await area.getByRole('menu', { name: 'Speaker' }).getByRole('menuitem', { name: 'TestSpeaker', exact: true }).click();
    await waitFor('the speaker in the file', () => stored().output_device_name === 'TestSpeaker' && stored().output_device !== '');
    assert.equal(await speaker.innerText(), 'TestSpeaker');

    // Echo cancelling off for this speaker and microphone: kept for the pair, and the sensitivity
    // menu can't be opened.
    const echo = area.getByRole('button', { name: 'Cancel speaker echo', exact: true });
    const sensitivity = area.getByRole('button', { name: 'Interruption sensitivity', exact: true });
    assert.equal(await sensitivity.isDisabled(), false);
    await echo.click();
    await area.getByRole('menu', { name: 'Cancel speaker echo' }).getByRole('menuitem', { name: 'Off' }).click();
    await waitFor('the pair kept in the file', () =>
      Object.values(stored().voice_by_device ?? {}).some((entry) => entry.echo === 'off'),
    );
    await waitFor('the sensitivity shut', () => sensitivity.isDisabled());

    await area.getByRole('button', { name: 'Add language' }).click();
    const search = area.getByRole('searchbox', { name: 'Search languages' });
    const options = area.getByRole('listbox', { name: 'Languages' }).getByRole('option');
    await search.fill('pt');
    assert.deepEqual(await options.allInnerTexts(), ['Portuguese (Brazil)', 'Portuguese (Portugal)']);
    await shot('voice-languages');
    await search.fill('PT-br');
    assert.deepEqual(await options.allInnerTexts(), ['Portuguese (Brazil)\nEnter adds this']);
    await search.press('Enter');
    await search.fill('german');
    await search.press('Enter');
    await search.fill('qqq');
    await area.getByText('No language matches.').waitFor();
    await area.getByRole('button', { name: 'Done' }).click();
    await waitFor('the languages in the settings file', () => JSON.stringify(stored().voice_languages) === '["pt-BR","de"]');
    await area.getByRole('button', { name: 'Remove German' }).click();
    await waitFor('German removed in the file', () => JSON.stringify(stored().voice_languages) === '["pt-BR"]');

    await area.getByRole('button', { name: 'Wait for pauses', exact: true }).click();
    await area.getByRole('menu', { name: 'Wait for pauses' }).getByRole('menuitem', { name: 'Patient' }).click();
    await waitFor('the wait in the file', () => stored().pause_wait === 'patient');
    assert.equal(await area.getByRole('button', { name: 'Wait for pauses', exact: true }).innerText(), 'Patient');

    await area.getByRole('switch', { name: 'Review before send', exact: true }).click();
    await area.getByRole('switch', { name: 'Project names lookup', exact: true }).click();
    await waitFor('the switches in the file', () => stored().review_before_send === true && stored().vocab_lookup === false);

    // Clearing the Voice log asks first; the button then says it is done.
    await rowOf('Voice log').getByRole('button', { name: 'Clear' }).click();
    const question = page.getByRole('alertdialog');
    await question.getByText('Delete the whole Voice log? What you and the voice said is removed from this computer.').waitFor();
    await question.getByRole('button', { name: 'Yes' }).click();
    await rowOf('Voice log').getByRole('button', { name: 'Cleared' }).waitFor();

    await assertRefused('pause_wait', 'forever');
    await assertRefused('voice_languages', 'en');
    await assertRefused('review_before_send', 'yes');
    await area.getByRole('button', { name: 'About Cancel speaker echo' }).click();
    await shot('voice');
  });
});

describe('the Workspaces page', () => {
  test('saves the branch start, names, ports, shells and archiving; refuses a bad start and bad values', async () => {
    await openSettings(hub.page, 'workspaces');
    const page = hub.page;
    const area = pageArea();
    await waitFor('where workspaces go', async () =>
      (await area.getByTestId('workspaces-where').innerText()) === `${lumo.home}/Lumo/workspaces/<project>/<name>`,
    );
    const example = area.getByTestId('branch-example');
    await waitFor('the example', async () => (await example.innerText()) === 'lumo/congo');
    const ports = area.getByRole('spinbutton', { name: 'Ports per workspace' });
    // A stored 0 counts for nothing: the page shows the default.
    assert.equal(await ports.inputValue(), '10');

    const kinds = area.getByRole('group', { name: 'New branches start with' });
    await kinds.getByRole('button', { name: 'Your own' }).click();
    assert.equal(await example.innerText(), 'Type a start, e.g. feat');
    const start = area.getByRole('textbox', { name: 'Your branch start' });
    await start.fill('a..b');
    await waitFor('the refusal', async () => (await example.innerText()) === "It can't start with / . or -, or have .. or // in it.");
    await start.blur();
    assert.equal(stored().branch_prefix_type, undefined);
    await start.fill(' Feat ');
    await waitFor('the cleaned start', async () => (await example.innerText()) === 'feat/congo');
    await start.blur();
    await waitFor('the start in the file', () => stored().branch_prefix_type === 'custom' && stored().branch_prefix === 'Feat');
    await area.getByRole('switch', { name: 'Name from the first request' }).click();
    await waitFor('work names in the file', () => stored().work_names === true);
    assert.equal(await example.innerText(), 'feat/fix-login-redirect');

    await ports.fill('250');
    await ports.press('Tab');
    await waitFor('the ports held to 100', () => stored().ports_per_workspace === 100);
    assert.equal(await ports.inputValue(), '100');

    // The shells: pick one that is installed here and is not in use yet.
    const shells = area.getByRole('group', { name: 'Shell', exact: true });
    await shells.waitFor();
    const free = shells.locator('button:not([disabled])[aria-pressed="false"]').first();
    const picked = await free.innerText();
    await free.click();
    await waitFor('the shell in the file', async () => {
      const choice = stored().terminal_shell;
      return choice !== undefined && (await shells.locator('[aria-pressed="true"]').innerText()) === picked;
    });

    await area.getByRole('group', { name: 'Archive merged workspaces automatically' }).getByRole('button', { name: 'All projects' }).click();
    const demo = area.getByRole('group', { name: 'Archive merged workspaces in Demo' });
    await demo.getByRole('button', { name: 'Off' }).click();
    // The page shows a choice at once; the core has it once its answer says so.
    await waitFor('the project answer', async () => (await demo.getByRole('button', { name: 'Off' }).getAttribute('aria-pressed')) === 'true');
    let answers;
    await waitFor('both answers in the core', async () => {
      answers = (await invoke(hub.page, 'archive_merged_list', {})).value;
      return answers.all === true && answers.projects[project] === false;
    }, { seen: () => answers });
    assert.equal(await demo.getByRole('button', { name: 'Off' }).getAttribute('aria-pressed'), 'true');

    await assertRefused('ports_per_workspace', 0);
    await assertRefused('ports_per_workspace', 'ten');
    await assertRefused('branch_prefix_type', 'team');
    await assertRefused('terminal_shell', 'zsh');
    await shot('workspaces');
    pickedShell = { name: picked, id: stored().terminal_shell };
  });
});

describe('the Account page', () => {
  test('signs in through the browser, lists the computers and changes the account', async () => {
    await openSettings(hub.page, 'account');
    const page = hub.page;
    const area = pageArea();
    // The pages opened in the browser, oldest first. The opener writes its line after the page
    // shows the wait, so each sign-in's page is waited for as a line after those seen before it:
    // the cancelled one's address has nothing listening on it any more.
    const opened = path.join(folder, 'opened.txt');
    const openedLines = () => {
      try {
        return readFileSync(opened, 'utf8').split('\n').filter((line) => line !== '');
      } catch {
        return [];
      }
    };
    const pageOpenedAfter = (seen, what) =>
      waitFor(what, () => {
        const lines = openedLines();
        return lines.length > seen ? lines.at(-1) : null;
      });
    await rowOf('Not signed in').waitFor();
    let seen = openedLines().length;
    await area.getByRole('button', { name: 'Sign in', exact: true }).click();
    await rowOf('Continue in your browser…').waitFor();
    await pageOpenedAfter(seen, 'the first sign-in page opened');
    seen = openedLines().length;
    await area.getByRole('button', { name: 'Cancel', exact: true }).click();
    await rowOf('Not signed in').waitFor();

    await area.getByRole('button', { name: 'Sign in', exact: true }).click();
    await rowOf('Continue in your browser…').waitFor();
    const url = await pageOpenedAfter(seen, 'the second sign-in page opened');
    // The test plays the browser on the sign-in page, whose https address is the fake's http one.
    const answer = await fetch(url.replace('https://signin.example', fake.base));
    assert.equal(answer.status, 200);

    await waitFor('the e-mail', async () => (await area.getByTestId('account-email').count()) === 1);
    assert.equal(await area.getByTestId('account-email').innerText(), 'ada@example.com');
    assert.equal(await rowOf('Signed in with').locator('.control').innerText(), 'Google');
    const status = (await invoke(hub.page, 'lumo_account_status', {})).value;
    signinKept = status.save === true;
    assert.equal(await area.getByTestId('account-not-saved').count(), signinKept ? 0 : 1);
    assert.equal(stored().lumo_account.email, 'ada@example.com');

    // The first read of the computers fails: the list says so instead of loading for ever.
    const unread = area.getByTestId('computers-error');
    await unread.waitFor();
    assert.match(await unread.innerText(), /^Couldn't load the signed-in computers: .+/);
    await unread.getByRole('button', { name: 'Try again' }).click();
    // This computer first, without a row button of its own.
    const computers = area.getByTestId('computer');
    await waitFor('the computers', async () => (await computers.count()) === 2);
    assert.match(await computers.nth(0).innerText(), /This desk\s+This computer\s+Active now/);
    assert.equal(await computers.nth(0).getByRole('button').count(), 0);
    assert.match(await computers.nth(1).innerText(), /Old laptop\s+Used 3 h ago/);

    const emails = area.getByRole('switch', { name: 'Product emails' });
    await waitFor('the details', async () => (await emails.getAttribute('aria-checked')) === 'false');
    await emails.click();
    await waitFor('the preference sent', async () => (await fake.requests('POST /v1/prefs')).length === 1);
    assert.deepEqual(JSON.parse((await fake.requests('POST /v1/prefs'))[0].body), { email_opt_in: true });
    assert.equal(await emails.getAttribute('aria-checked'), 'true');

    // The server refuses the first sign-out of the other computer: its text shows, the list stays.
    await computers.nth(1).getByRole('button', { name: 'Sign out' }).click();
    await area.getByTestId('account-error').waitFor();
    assert.notEqual((await area.getByTestId('account-error').innerText()).trim(), '');
    await computers.nth(1).getByRole('button', { name: 'Sign out' }).click();
    await waitFor('the second sign-out', async () => (await fake.requests('DELETE /v1/sessions/s-2')).length === 2);
    await waitFor('the error line cleared', async () => (await area.getByTestId('account-error').count()) === 0);
    await area.getByRole('button', { name: 'About signed-in computers' }).click();
    await shot('account');
    assert.ok(!lumo.stderr().includes('SECRET'), 'no token in the log');
  });
});

describe('after a restart', () => {
  test('every page reads its changes back from the file', async () => {
    await restart();
    const page = hub.page;
    const area = pageArea();

    await openSettings(hub.page, 'voice');
    await area.getByRole('button', { name: 'Remove Portuguese (Brazil)' }).waitFor();
    await waitFor('the speaker', async () => (await area.getByRole('button', { name: 'Speaker', exact: true }).innerText()) === 'TestSpeaker');
    await waitFor('the echo choice', async () => (await area.getByRole('button', { name: 'Cancel speaker echo', exact: true }).innerText()) === 'Off');
    assert.equal(await area.getByRole('button', { name: 'Interruption sensitivity', exact: true }).isDisabled(), true);
    assert.equal(await area.getByRole('button', { name: 'Wait for pauses', exact: true }).innerText(), 'Patient');
    assert.equal(await area.getByRole('switch', { name: 'Review before send', exact: true }).getAttribute('aria-checked'), 'true');
    assert.equal(await area.getByRole('switch', { name: 'Project names lookup', exact: true }).getAttribute('aria-checked'), 'false');

    await openSettings(hub.page, 'workspaces');
    const example = area.getByTestId('branch-example');
    await waitFor('the example', async () => (await example.innerText()) === 'feat/fix-login-redirect');
    assert.equal(await area.getByRole('textbox', { name: 'Your branch start' }).inputValue(), 'Feat');
    assert.equal(await area.getByRole('spinbutton', { name: 'Ports per workspace' }).inputValue(), '100');
    const shells = area.getByRole('group', { name: 'Shell', exact: true });
    await shells.waitFor();
    assert.equal(kept.terminal_shell, pickedShell.id);
    assert.equal(await shells.locator('[aria-pressed="true"]').innerText(), pickedShell.name);
    const demo = area.getByRole('group', { name: 'Archive merged workspaces in Demo' });
    await waitFor('the project answer', async () => (await demo.getByRole('button', { name: 'Off' }).getAttribute('aria-pressed')) === 'true');

    await openSettings(hub.page, 'account');
    if (signinKept) {
      // The vault kept the sign-in: still signed in, and this computer signs out from the page.
      await waitFor('the e-mail', async () => (await area.getByTestId('account-email').count()) === 1);
      await page.locator('.account-page .actions').getByRole('button', { name: 'Sign out', exact: true }).click();
      await waitFor('the sign-out sent', async () => (await fake.requests('POST /v1/auth/signout')).length === 1);
    }
    // Without the vault the sign-in lasted only as long as the program, as its warning said.
    await rowOf('Not signed in').waitFor();
    await shot('account-signed-out');
    await waitFor('the account setting cleared', () => !stored().lumo_account || !signinKept);
    assert.deepEqual(hub.problems, []);
  });
});
