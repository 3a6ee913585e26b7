// End-to-end test of the application's own update against the fake of Lumo's server: a copy of
// the program (hard links in a folder of the test's own, so the build's files are never touched)
// runs headless with a verification key made here (which only a test build takes, from the
// environment); a manual check finds a signed newer build, the
// hub's notice says it is ready, and its restart button quits the program, which puts the new
// files in place of the copy's. A second run with an older version seen opens "What's new".

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import { existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startFakeBackend, waitFor } from './fakeBackend.mjs';
import { openHubHome, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, lumoProgram, pageUrl, startLumo } from './lumo.mjs';

const kUpdatePath = '/v1/app/update?target=linux&arch=x86_64&current=0.4.178';
const kNewProgram = '\x7fELF the new program';
const kNewShell = '\x7fELF the new shell';

// A minisign key of the test's own: the public key file, and signatures in the prehashed form.
function minisignKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const id = crypto.randomBytes(8);
  const keyFile = `untrusted comment: minisign public key test\n${Buffer.concat([Buffer.from('Ed'), id, raw]).toString('base64')}\n`;
  const sign = (data) => {
    const digest = crypto.createHash('blake2b512').update(data).digest();
    const signature = crypto.sign(null, digest, privateKey);
    const comment = 'timestamp:1700000000\tfile:lumo.tar.gz';
    const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(comment)]), privateKey);
    const file =
      'untrusted comment: signature from minisign secret key\n' +
      `${Buffer.concat([Buffer.from('ED'), id, signature]).toString('base64')}\n` +
      `trusted comment: ${comment}\n${global.toString('base64')}\n`;
    return Buffer.from(file).toString('base64');
  };
  return { keyFile: Buffer.from(keyFile).toString('base64'), sign };
}

let browser;
let folder;
let fake;
// A server with no update: the first check 20 seconds after a start finds nothing to install.
let quietFake;
let program;
const key = minisignKey();

before(async () => {
  browser = await launchBrowser();
  // Beside the build's program, so hard links work: an install renames over the links only.
  const built = lumoProgram();
  folder = mkdtempSync(path.join(path.dirname(built), 'update-test-'));
  mkdirSync(path.join(folder, 'program'));
  program = path.join(folder, 'program', 'lumo');
  linkSync(built, program);
  const shell = path.join(path.dirname(built), 'liblumo-gtk-shell.so');
  if (existsSync(shell)) linkSync(shell, path.join(folder, 'program', 'liblumo-gtk-shell.so'));

  mkdirSync(path.join(folder, 'pack'));
  writeFileSync(path.join(folder, 'pack', 'lumo'), kNewProgram);
  writeFileSync(path.join(folder, 'pack', 'liblumo-gtk-shell.so'), kNewShell);
  const made = spawnSync('tar', ['-czf', path.join(folder, 'lumo.tar.gz'), '-C', path.join(folder, 'pack'), 'lumo', 'liblumo-gtk-shell.so']);
  assert.equal(made.status, 0);
  const tarball = readFileSync(path.join(folder, 'lumo.tar.gz'));
  fake = await startFakeBackend(folder, (base) => ({
    routes: {
      [`GET ${kUpdatePath}`]: [
        {
          json: {
            version: '0.4.179',
            notes: 'Faster start.',
            pub_date: '2026-12-01T00:00:00Z',
            platforms: { 'linux-x86_64': { url: `${base}/v1/dl/lumo.tar.gz`, signature: key.sign(tarball) } },
          },
        },
      ],
      'GET /v1/dl/lumo.tar.gz': [{ file: 'lumo.tar.gz' }],
    },
  }));
  quietFake = await startFakeBackend(folder, () => ({ routes: {} }));
});

after(async () => {
  await browser?.close();
  fake?.stop();
  quietFake?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

// The test build verifies updates with the key LUMO_TEST_UPDATE_KEY names; `testKey: false` runs
// with the built-in key only, as a release does.
async function startCopy(settings, server = fake, { testKey = true } = {}) {
  const saved = process.env.LUMO_BIN;
  process.env.LUMO_BIN = program;
  try {
    return await startLumo({
      env: { LUMO_API_BASE: server.base, ...(testKey ? { LUMO_TEST_UPDATE_KEY: key.keyFile } : {}) },
      prepare: (home) => writeSettingsFile(home, { onboarded: true, ...settings }),
    });
  } finally {
    if (saved === undefined) delete process.env.LUMO_BIN;
    else process.env.LUMO_BIN = saved;
  }
}

describe("what's new", () => {
  test('opens at start with the notes since the version last seen, and Got it marks it seen', async () => {
    const lumo = await startCopy({ whatsnew_seen: '0.4.170' }, quietFake);
    try {
      // The view opens in place of the home.
      const page = await browser.context.newPage();
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(pageUrl(lumo, 'hub'));
      const view = page.locator('section.whatsnew');
      await view.waitFor();
      assert.equal(await view.locator('h1').innerText(), "What's new in Lumo 0.4.178");
      await page.getByRole('button', { name: 'Got it' }).click();
      await waitFor('the seen version stored', () => {
        const settings = JSON.parse(readFileSync(path.join(lumo.home, '.lumo', 'config.json'), 'utf8'));
        return settings.whatsnew_seen === '0.4.178';
      });
      await page.waitForSelector('[data-testid="home"]');
    } finally {
      await lumo.stop();
    }
  });
});

describe('the update notice', () => {
  test('a key in the settings file is no update key: the build it signed is refused and nothing installs', async () => {
    const lumo = await startCopy({ whatsnew_seen: '0.4.178', updater_pubkey: key.keyFile }, fake, { testKey: false });
    try {
      const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
      await page.evaluate(async () => {
        const bridge = await import(new URL('assets/bridge.js', location.href).href);
        return bridge.invokeCommand('update_check', { manual: true });
      });
      const state = await waitFor('the check to end', async () => {
        const now = await page.evaluate(async () => {
          const bridge = await import(new URL('assets/bridge.js', location.href).href);
          return bridge.invokeCommand('update_status');
        });
        return now.state === 'error' || now.state === 'ready' ? now : null;
      });
      assert.equal(state.state, 'error', JSON.stringify(state));
      assert.match(state.error, /^The update didn't download \(/);
      assert.equal(await page.locator('.update-notice[data-state="ready"]').count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await lumo.stop();
    }
    assert.equal(statSync(program).ino, statSync(lumoProgram()).ino, 'the copy is still the build\'s program');
  });

  test('a manual check downloads a signed build, and restarting installs it', async () => {
    const lumo = await startCopy({ whatsnew_seen: '0.4.178' });
    try {
      const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
      const status = await page.evaluate(async () => {
        const bridge = await import(new URL('assets/bridge.js', location.href).href);
        return bridge.invokeCommand('update_check', { manual: true });
      });
      assert.equal(status.current, '0.4.178');
      const notice = page.locator('.update-notice[data-state="ready"]');
      await notice.waitFor();
      assert.equal(await notice.locator('.text').innerText(), 'Lumo 0.4.179 is ready to install.');
      const state = await page.evaluate(async () => {
        const bridge = await import(new URL('assets/bridge.js', location.href).href);
        return bridge.invokeCommand('update_status');
      });
      assert.deepEqual(state, {
        state: 'ready',
        current: '0.4.178',
        version: '0.4.179',
        notes: 'Faster start.',
        error: null,
        required: false,
      });
      // The list's foot offers the restart too.
      const foot = page.locator('nav.sidebar').getByRole('button', { name: 'Update ready — Restart' });
      assert.equal(await foot.getAttribute('title'), 'Lumo 0.4.179 is downloaded — restart to use it');
      await notice.getByRole('button', { name: 'Restart to update' }).click();
      // The size first: the program being replaced may be bigger than any string can be.
      const programNow = () => (statSync(program).size === kNewProgram.length ? readFileSync(program, 'latin1') : `${statSync(program).size} bytes`);
      await waitFor('the new files in place', () => programNow() === kNewProgram, { seen: programNow });
      assert.equal(readFileSync(path.join(folder, 'program', 'liblumo-gtk-shell.so'), 'latin1'), kNewShell);
      assert.deepEqual(problems, []);
    } finally {
      await lumo.stop();
    }
  });
});
