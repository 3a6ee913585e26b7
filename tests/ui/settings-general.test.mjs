// End-to-end tests of the settings view's frame and its General and Help pages against
// `lumo --headless` in headless Chromium: another window opens the General page, its controls
// save through the core into config.json, a value a setting can't hold is refused with its
// message and the file left as it was, the hub's own settings changed from the palette show on
// the open page, a save the disk refuses says so in a notice, the Help page
// opens the report form, Escape closes a drop-down before it leaves the settings, and a restart of
// the program shows every change read back from the file. Screenshots go to LUMO_UI_SCREENSHOTS (or build/).

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { waitFor } from './fakeBackend.mjs';
import { invoke, openHubHome, openSettings, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');

let browser;
let lumo;
let hub;

async function startWith(settings) {
  lumo = await startLumo({ prepare: (home) => writeSettingsFile(home, settings) });
  hub = await openHubHome(browser, pageUrl(lumo, 'hub'));
}

before(async () => {
  browser = await launchBrowser();
  await startWith({ onboarded: true, prompt_outline: 80 });
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
});

async function shot(name) {
  mkdirSync(screenshots, { recursive: true });
  await hub.page.screenshot({ path: path.join(screenshots, `settings-${name}.png`) });
}

const configPath = () => path.join(lumo.home, '.lumo', 'config.json');
const configText = () => readFileSync(configPath(), 'utf8');
const stored = () => JSON.parse(configText());

const general = () => hub.page.locator('.general-page');
// The row whose label begins with `label` (letter case counts, so "Steps" is not "Show all steps").
const row = (label) =>
  general()
    .locator('.setting-row')
    .filter({ has: hub.page.locator('.label', { hasText: new RegExp(`^${label}`) }) });
const pressed = (label) => row(label).locator('button[aria-pressed="true"]');

describe('the General and Help settings pages', () => {
  test('an unknown page shows the Agents page with nothing marked in the navigation', async () => {
    const { page } = hub;
    await openSettings(page, 'nonsense', { shows: 'agents' });
    assert.equal(await page.locator('nav[aria-label="Settings"] [aria-current="page"]').count(), 0);
    const nav = await page.locator('nav[aria-label="Settings"]').innerText();
    assert.match(
      nav,
      /Back\s+Personal\s+Account\s+General\s+Permissions\s+Voice\s+Shortcuts\s+Agents & environment\s+Agents\s+GitHub\s+Workspaces\s+Help\s+Help/,
    );
  });

  test('the General page shows the stored settings with their defaults and saves each change', async () => {
    const { page } = hub;
    await openSettings(page, 'general');
    assert.equal(await page.locator('nav[aria-label="Settings"] [aria-current="page"]').innerText(), 'General');
    const outline = page.getByLabel('Prompt outline length');
    // A stored 80 is held to 50.
    await waitFor('the stored outline', async () => (await outline.inputValue()) === '50');
    assert.match(await row('Prompt outline').innerText(), /Prompt outline: last 50 messages/);
    assert.equal(await pressed('Chat width').innerText(), 'Wide');
    assert.equal(await pressed('Steps').innerText(), 'Indented');
    assert.equal(await pressed('Shape').innerText(), 'Line');
    assert.equal(await page.getByRole('switch', { name: 'Remove empty chats' }).getAttribute('aria-checked'), 'true');
    assert.equal(
      await page
        .getByRole('switch', { name: 'Notify me when an agent has waited 10 minutes' })
        .getAttribute('aria-checked'),
      'false',
    );
    assert.match(await row('Version').innerText(), /^Version /);
    await shot('general');

    // One explanation open at a time.
    await page.getByRole('button', { name: 'About Chat width' }).click();
    assert.match(await general().innerText(), /Comfortable about 80 characters/);
    await page.getByRole('button', { name: 'About Steps' }).click();
    assert.doesNotMatch(await general().innerText(), /Comfortable about 80 characters/);
    assert.match(await general().innerText(), /the preview below and your chats change at once/);
    // The explanations of the system's own facilities name this system's, not Windows'.
    const linuxWords = [
      ['Keep agents up to date', /Agents installed with your system's package manager or Homebrew/],
      ['Notify me when an agent has waited 10 minutes', /turn Lumo's notifications off in your desktop's notification settings/],
      ['Open at login', /Its login entry is ~\/\.config\/autostart\/lumo\.desktop/],
    ];
    for (const [label, words] of linuxWords) {
      await page.getByRole('button', { name: `About ${label}` }).click();
      const text = await general().innerText();
      assert.match(text, words, label);
      assert.doesNotMatch(text, /Windows|winget|Task Manager/, label);
    }

    await page.getByRole('switch', { name: 'Remove empty chats' }).click();
    await waitFor('remove_empty_chats off', () => stored().remove_empty_chats === false);
    await page.getByRole('switch', { name: 'Notify me when an agent has waited 10 minutes' }).click();
    await waitFor('notify_waiting on', () => stored().notify_waiting === true);
    await row('Chat width').getByRole('button', { name: 'Full' }).click();
    await waitFor('chat_width full', () => stored().chat_width === 'full');
    await row('Steps').getByRole('button', { name: 'Timeline' }).click();
    await waitFor('step_style timeline', () => stored().step_style === 'timeline');
    assert.match(await page.locator('.preview').innerText(), /Preview · Timeline/);
    await row('Shape').getByRole('button', { name: 'Handle' }).click();
    await waitFor('notch_shape handle', () => stored().notch_shape === 'handle');
    // Typing 1 saves 3; clearing the field saves 10.
    await outline.fill('');
    await outline.press('Tab');
    await waitFor('prompt_outline 10', () => stored().prompt_outline === 10);
    await outline.fill('1');
    await outline.press('Tab');
    await waitFor('prompt_outline 3', () => stored().prompt_outline === 3);
    assert.equal(await outline.inputValue(), '3');

    // The default agent's drop-down: picking an entry saves it and closes the menu.
    await page.getByRole('button', { name: 'Default agent', exact: true }).click();
    await page.getByRole('menu', { name: 'Default agent' }).getByRole('menuitem', { name: /Codex/ }).click();
    await waitFor('default_agent codex', () => stored().default_agent === 'codex');
    assert.equal(await page.getByRole('menu').count(), 0);
    assert.match(await page.getByRole('button', { name: 'Default agent', exact: true }).innerText(), /Codex/);

    await page.getByRole('button', { name: 'When subscriptions are full', exact: true }).click();
    await shot('general-menu');
    await page.getByRole('menuitem', { name: /Stop and wait/ }).click();
    await waitFor('api_fallback never', () => stored().api_fallback === 'never');

    await page.locator('.page-area').evaluate((area) => area.scrollTo(0, area.scrollHeight));
    await shot('general-end');
  });

  test("the hub's own settings changed from the palette show on the open page at once", async () => {
    const { page } = hub;
    await openSettings(page, 'general');
    assert.equal(await pressed('Chat width').innerText(), 'Full');
    const steps = page.getByRole('switch', { name: 'Show all steps' });
    assert.equal(await steps.getAttribute('aria-checked'), 'true');
    const pick = async (query, option, actions = false) => {
      await page.keyboard.press('Control+k');
      const palette = page.getByRole('dialog', { name: 'Search' });
      await palette.waitFor();
      await palette.getByLabel('Search').fill(query);
      // Actions are not among the first filters until Ctrl+3 shows them.
      if (actions) await page.keyboard.press('Control+3');
      await palette.getByRole('option', { name: option }).click();
    };
    await pick('chat width: comfortable', /Chat width: Comfortable/, true);
    await waitFor('chat_width comfortable', () => stored().chat_width === 'comfortable');
    await waitFor('the page showing Comfortable', async () => (await pressed('Chat width').innerText()) === 'Comfortable');
    await pick('fold the steps', /Fold the steps/);
    await waitFor('show_all_steps off', () => stored().show_all_steps === false);
    await waitFor('the switch off', async () => (await steps.getAttribute('aria-checked')) === 'false');
    // The page's own controls go on from what it shows.
    await steps.click();
    await waitFor('show_all_steps on', () => stored().show_all_steps === true);
    await row('Chat width').getByRole('button', { name: 'Full' }).click();
    await waitFor('chat_width full', () => stored().chat_width === 'full');
  });

  test('a value a setting cannot hold is refused with its message and the file keeps its bytes', async () => {
    const before = configText();
    const cases = [
      ['prompt_outline', 99, 'The setting prompt_outline must be a whole number from 3 to 50.'],
      ['chat_width', 5, 'The setting chat_width must be one of comfortable, wide, full.'],
      ['show_all_steps', 'yes', 'The setting show_all_steps must be true or false.'],
      [
        'default_agent',
        'nobody',
        'The setting default_agent must be one of claude, codex, gemini, opencode, cursor, pi.',
      ],
    ];
    for (const [key, value, message] of cases) {
      const answer = await invoke(hub.page, 'lumo_config_set', { key, value });
      assert.deepEqual(answer, { ok: false, error: message }, key);
    }
    assert.equal(configText(), before);
  });

  test('a setting the disk does not take says so in a notice, and the file keeps its bytes', async () => {
    const { page } = hub;
    await openSettings(page, 'general');
    const before = configText();
    // The settings file's lock can't be taken while a folder stands in its place, whoever runs this.
    const lock = `${configPath()}.lock`;
    rmSync(lock, { force: true });
    mkdirSync(path.join(lock, 'x'), { recursive: true });
    try {
      await row('Chat width').getByRole('button', { name: 'Comfortable' }).click();
      await page
        .locator('.notices .notice[role="alert"]')
        .filter({ hasText: 'The setting chat_width could not be saved:' })
        .waitFor();
    } finally {
      rmSync(lock, { recursive: true, force: true });
    }
    assert.equal(configText(), before);
  });

  test('Escape closes an open drop-down first, then leaves the settings', async () => {
    const { page } = hub;
    await page.getByRole('button', { name: 'Default agent', exact: true }).click();
    assert.equal(await page.getByRole('menu').count(), 1);
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('menu').count(), 0);
    assert.equal(await page.locator('[data-view="settings"]').count(), 1);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-view="settings"]', { state: 'detached' });
  });

  test('the Help page explains both forms and opens the report form', async () => {
    const { page } = hub;
    await openSettings(page, 'help');
    await page.getByRole('button', { name: 'About Report a problem' }).click();
    const help = page.locator('.help-page');
    assert.match(await help.innerText(), /Also from the notch's right-click, Ctrl\+K, or Report on a chat's error\./);
    await page.getByRole('button', { name: 'About Request a feature' }).click();
    assert.match(await help.innerText(), /Also from Ctrl\+K and What's new\./);
    assert.doesNotMatch(await help.innerText(), /Also from the notch's right-click/);
    await shot('help');
    await page.getByRole('button', { name: 'Request', exact: true }).click();
    await page.getByRole('dialog').waitFor();
    assert.match(await page.getByRole('dialog').innerText(), /Request a feature|idea|feature/i);
    await page.keyboard.press('Escape');
    await page
      .getByRole('dialog')
      .waitFor({ state: 'detached' })
      .catch(() => {});
  });

  test('after a restart every change is read back from config.json', async () => {
    const saved = stored();
    await hub.page.close();
    await lumo.stop();
    await startWith(saved);
    const { page } = hub;
    await openSettings(page, 'general');
    const outline = page.getByLabel('Prompt outline length');
    await waitFor('the stored outline', async () => (await outline.inputValue()) === '3');
    assert.equal(await pressed('Chat width').innerText(), 'Full');
    assert.equal(await pressed('Steps').innerText(), 'Timeline');
    assert.equal(await pressed('Shape').innerText(), 'Handle');
    assert.equal(await page.getByRole('switch', { name: 'Remove empty chats' }).getAttribute('aria-checked'), 'false');
    assert.equal(
      await page
        .getByRole('switch', { name: 'Notify me when an agent has waited 10 minutes' })
        .getAttribute('aria-checked'),
      'true',
    );
    assert.match(await page.getByRole('button', { name: 'Default agent', exact: true }).innerText(), /Codex/);
    assert.match(
      await page.getByRole('button', { name: 'When subscriptions are full', exact: true }).innerText(),
      /Stop and wait/,
    );
    assert.deepEqual(hub.problems, []);
  });
});
