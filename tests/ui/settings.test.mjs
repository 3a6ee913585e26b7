// End-to-end tests of the hub's settings against `lumo --headless` in headless Chromium: another
// window asks for the Shortcuts page, the hub shows it, a hotkey is recorded from real key presses
// (a clash refused, Escape stopping) and stored through the core, the Permissions page checks the
// microphone, the Voice page turns the talk key on, picks it and records one through the core, and
// Escape leaves the settings. Screenshots go to LUMO_UI_SCREENSHOTS (or build/).

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { waitFor } from './fakeBackend.mjs';
import { openHubHome, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');

let browser;
let lumo;
let hub;

before(async () => {
  browser = await launchBrowser();
  lumo = await startLumo({ prepare: (home) => writeSettingsFile(home, { onboarded: true }) });
  hub = await openHubHome(browser, pageUrl(lumo, 'hub'));
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
});

async function shot(name) {
  mkdirSync(screenshots, { recursive: true });
  await hub.page.screenshot({ path: path.join(screenshots, `settings-${name}.png`) });
}

const keyCap = (key) => hub.page.locator(`button.keycap[data-hotkey="${key}"]`);

function storedSettings() {
  try {
    return JSON.parse(readFileSync(path.join(lumo.home, '.lumo', 'config.json'), 'utf8'));
  } catch {
    return {};
  }
}

describe('the settings view', () => {
  test('opens at the page another window asks for', async () => {
    const { page } = hub;
    // As the notch's menu does: the core queues the page and tells the hub.
    await page.evaluate(async () => {
      const bridge = await import(new URL('assets/bridge.js', location.href).href);
      await bridge.invokeCommand('open_aux_window', { kind: 'settings:shortcuts' });
    });
    await page.waitForSelector('[data-view="settings"][data-page="shortcuts"]');
    assert.equal(await page.locator('nav[aria-label="Settings"] [aria-current="page"]').innerText(), 'Shortcuts');
    assert.equal(await keyCap('prev_session_hotkey').innerText(), 'Ctrl+Alt+Shift+[');
    assert.match(await page.locator('.shortcuts-page').innerText(), /Hold Right Ctrl — Settings → Voice/);
  });

  test('records a hotkey: a clash is refused, Escape stops, a free one is stored', async () => {
    const { page } = hub;
    await keyCap('prev_session_hotkey').click();
    assert.equal(await keyCap('prev_session_hotkey').innerText(), 'Press keys…');
    await page.keyboard.press('Shift');
    await page.keyboard.press('Control+Alt+Shift+BracketRight');
    assert.equal(await page.getByTestId('hotkey-error').innerText(), 'Ctrl+Alt+Shift+] is already Next session.');
    assert.equal(await keyCap('prev_session_hotkey').innerText(), 'Press keys…');
    await shot('hotkey-clash');
    // Escape ends the recording and stays in the settings.
    await page.keyboard.press('Escape');
    assert.equal(await keyCap('prev_session_hotkey').innerText(), 'Ctrl+Alt+Shift+[');
    assert.equal(await page.locator('[data-view="settings"]').count(), 1);

    await keyCap('progress_hotkey').click();
    assert.equal(await page.getByTestId('hotkey-error').count(), 0);
    await page.keyboard.press('Control+Alt+Shift+KeyY');
    assert.equal(await keyCap('progress_hotkey').innerText(), 'Ctrl+Alt+Shift+Y');
    await waitFor('the hotkey in the settings file', () => storedSettings().progress_hotkey === 'CmdOrCtrl+Alt+Shift+Y');
    await shot('hotkey-recorded');
    // The app runs without a desktop here: the shortcut is saved, and the page says why it won't work.
    await waitFor('the refusal', async () => (await page.getByTestId('hotkey-error').count()) === 1);
    assert.equal(
      await page.getByTestId('hotkey-error').innerText(),
      "Saved, but it won't work yet: Global shortcuts need a desktop session, and none is running.",
    );
    assert.equal(await keyCap('progress_hotkey').innerText(), 'Ctrl+Alt+Shift+Y');
    // A fresh page reads it back.
    await page.locator('nav[aria-label="Settings"] button', { hasText: 'Voice' }).click();
    await page.locator('nav[aria-label="Settings"] button', { hasText: 'Shortcuts' }).click();
    await waitFor('the stored hotkey', async () => (await keyCap('progress_hotkey').innerText()) === 'Ctrl+Alt+Shift+Y');
  });

  test('checks the microphone on the Permissions page', async () => {
    const { page } = hub;
    await page.locator('nav[aria-label="Settings"] button', { hasText: 'Permissions' }).click();
    await page.waitForSelector('[data-view="settings"][data-page="permissions"]');
    const state = page.getByTestId('mic-state');
    await waitFor('the check', async () => (await state.innerText()) !== 'Checking…');
    assert.match(await state.innerText(), /^(Allowed|No microphone|Won't open|Couldn't check|Off in system settings)$/);
    await page.getByRole('button', { name: 'About Microphone' }).click();
    const permissions = page.locator('.permissions-page');
    assert.match(await permissions.innerText(), /as the sound server gives it/);
    assert.doesNotMatch(await permissions.innerText(), /Windows/);
    await shot('permissions');
  });

  test('turns the talk key on and picks its key on the Voice page', async () => {
    const { page } = hub;
    await page.locator('nav[aria-label="Settings"] button', { hasText: 'Voice' }).click();
    await page.waitForSelector('[data-view="settings"][data-page="voice"]');
    await page.getByRole('switch', { name: 'Talk key' }).click();
    await waitFor('the talk key on in the settings file', () => storedSettings().fn_key === true);
    const key = page.getByTestId('talk-key');
    assert.equal(await key.innerText(), 'Right Ctrl');
    await key.click();
    const menu = page.getByRole('menu', { name: 'Talk key' });
    assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), [
      'Right Ctrl',
      'Ctrl+Super',
      'Right Alt',
      'Mouse button X1',
      'Mouse button X2',
      'Record a key…',
    ]);
    await menu.getByRole('menuitem', { name: 'Right Alt' }).click();
    await waitFor('the picked key in the settings file', () => storedSettings().talk_key === 'ralt');
    assert.match(await page.locator('.voice-page').innerText(), /On many keyboard layouts Right Alt is AltGr/);
    // Escape closes an open menu and stays in the settings.
    await key.click();
    await page.keyboard.press('Escape');
    assert.equal(await menu.count(), 0);
    assert.equal(await page.locator('[data-view="settings"]').count(), 1);
    await shot('voice-talk-key');
  });

  test('records a talk key through the core, which refuses a letter', async () => {
    const { page } = hub;
    const key = page.getByTestId('talk-key');
    const record = async () => {
      await key.click();
      await page.getByRole('menuitem', { name: 'Record a key…' }).click();
      assert.equal(await key.innerText(), 'Press a key or two…');
      assert.match(await page.locator('.voice-page').innerText(), /Press the key, or two keys together, then let go\./);
    };
    await record();
    await page.keyboard.press('KeyA');
    const refusal = page.locator('.voice-page .warning[role="alert"]');
    await refusal.waitFor();
    assert.notEqual((await refusal.innerText()).trim(), '');
    assert.equal(await key.innerText(), 'Right Alt');
    assert.equal(storedSettings().talk_key, 'ralt');

    await record();
    await page.keyboard.press('Pause');
    await waitFor('the recorded key in the settings file', () => storedSettings().talk_key === 'keys:19');
    await waitFor('the recorded key on its button', async () => (await key.innerText()) === 'Pause');
    assert.equal(await refusal.count(), 0);
    // The recorded key is listed, checked, after the options.
    await key.click();
    const items = await page.getByRole('menu', { name: 'Talk key' }).getByRole('menuitem').allInnerTexts();
    assert.deepEqual(items.slice(-2), ['Pause', 'Record a key…']);
    await page.keyboard.press('Escape');
    await shot('voice-recorded-key');
  });

  test('Escape leaves the settings for the view they were opened from', async () => {
    const { page, problems } = hub;
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="home"]');
    assert.equal(await page.locator('[data-view="settings"]').count(), 0);
    assert.deepEqual(problems, []);
  });
});
