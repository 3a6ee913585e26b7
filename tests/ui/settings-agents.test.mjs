// End-to-end tests of the Agents and GitHub settings pages against `lumo --headless` in headless
// Chromium. The pinned Claude Code is the one agent on the program's PATH (nothing is installed or
// downloaded); the fake model server stands in for a custom endpoint. The page shows each agent's
// state, an API connection is added with a key that reaches the credential vault only (never
// config.json, accounts.json or the log), the new-chat model (alone, so choices another window
// made meanwhile stand) and a GitHub option are saved, a bad value is refused
// with config.json unchanged, and a restart reads every change back.
// Screenshots go to LUMO_UI_SCREENSHOTS (or build/).

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { waitFor } from './fakeBackend.mjs';
import { openHubHome, openSettings, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');
const kSecret = 'sk-lumo-browser-secret-5f3a9c';

let browser;
let model;
let lumo;
let hub;
// What the first run saved, for the second run's home.
let kept = null;
// Whether the first run's vault kept the connection's key (it needs a Secret Service).
let connectionKept = false;
let chosenModel = null;
let chosenLabel = null;

function agentEnv() {
  if (!model) return {};
  // Only the program's PATH: no model key in its environment, so the agent's sign-in is its own.
  return { PATH: model.env.PATH };
}

async function startWith(files) {
  lumo = await startLumo({
    env: agentEnv(),
    prepare: (home) => {
      writeSettingsFile(home, files.config);
      if (files.accounts !== undefined) writeFileSync(path.join(home, '.lumo', 'accounts.json'), files.accounts);
    },
  });
  hub = await openHubHome(browser, pageUrl(lumo, 'hub'));
}

before(async () => {
  browser = await launchBrowser();
  if (haveClaude()) model = await startFakeModel({ steps: [] });
  await startWith({ config: { onboarded: true } });
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
  await model?.stop();
});

async function shot(name) {
  mkdirSync(screenshots, { recursive: true });
  // Transitions (a switch's knob) are shown at their end.
  await hub.page.screenshot({ path: path.join(screenshots, `settings-${name}.png`), animations: 'disabled' });
}

const lumoFile = (name) => path.join(lumo.home, '.lumo', name);
const fileText = (name) => (existsSync(lumoFile(name)) ? readFileSync(lumoFile(name), 'utf8') : '');
const stored = () => JSON.parse(fileText('config.json') || '{}');
// A file written whole, as Lumo's own writers replace it, so the program never reads half of it.
function writeFileAtomic(file, text) {
  writeFileSync(`${file}.test-tmp`, text);
  renameSync(`${file}.test-tmp`, file);
}

const agentTab = (id) => hub.page.locator(`[role="tablist"][aria-label="Agents"] [data-agent="${id}"]`);
const card = () => hub.page.getByTestId('agent-card');

describe('the Agents and GitHub pages', () => {
  test("the Agents page lists every agent's state, the selected one in its card", async () => {
    const { page } = hub;
    await openSettings(hub.page, 'agents');
    await waitFor('six agents', async () => (await page.locator('[role="tab"]').count()) === 6);
    assert.deepEqual(
      await page.locator('[role="tab"] .name').allInnerTexts(),
      ['Claude Code', 'Codex', 'Antigravity', 'OpenCode', 'Cursor', 'pi'],
    );
    // Nothing but Claude Code is on the program's PATH.
    for (const id of ['codex', 'opencode', 'cursor'])
      await waitFor(`${id} not installed`, async () => (await agentTab(id).locator('.line').innerText()) === 'Not installed');
    await agentTab('cursor').click();
    await waitFor('the Cursor card', async () => (await card().getAttribute('data-agent')) === 'cursor');
    assert.equal(await card().locator('h2.title').innerText(), 'Cursor · Not installed');
    assert.equal(await card().getByRole('button', { name: 'Add API connection' }).count(), 0);

    if (model) {
      await agentTab('claude').click();
      await waitFor('the Claude Code card', async () => (await card().getAttribute('data-agent')) === 'claude');
      await waitFor('Claude Code found', async () =>
        /^(Connected · v2\.1\.349|Not connected)$/.test(await agentTab('claude').locator('.line').innerText()),
      );
      // Its providers come from the core, each under its own name.
      await card().getByRole('button', { name: 'Add API connection' }).click();
      const menu = page.getByRole('menu', { name: 'Providers' });
      assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), [
        'Anthropic',
        'OpenRouter',
        'Amazon Bedrock',
        'Google Vertex AI',
        'Ollama',
        'LM Studio',
        'Custom endpoint',
      ]);
      await page.keyboard.press('Escape').catch(() => {});
    }
    await shot('agents');
  });

  test('an API connection keeps its key in the vault only, and a new-chat model is saved', async (t) => {
    if (!model) return t.skip('the pinned Claude Code is not installed');
    const { page } = hub;
    if (!(await page.getByRole('menu', { name: 'Providers' }).count()))
      await card().getByRole('button', { name: 'Add API connection' }).click();
    await page.getByRole('menuitem', { name: 'Custom endpoint' }).click();
    const form = page.getByTestId('agent-form');
    assert.equal(await form.locator('.form-title').innerText(), 'Custom endpoint');
    const name = form.locator('label', { hasText: 'Name' }).locator('input');
    assert.equal(await name.inputValue(), 'custom');
    await form.locator('label', { hasText: 'Base URL' }).locator('input').fill(`http://127.0.0.1:${model.port}/v1`);
    await form.locator('label', { hasText: 'Key (optional)' }).locator('input').fill(kSecret);
    await form.locator('label', { hasText: 'Models (optional)' }).locator('input').fill('fake-model, other-model');
    await shot('agents-connection-form');
    await form.getByRole('button', { name: 'Add & test' }).click();

    const row = page.locator('[data-testid="accounts"] [data-account="custom"]');
    await waitFor('the connection or the vault refusal', async () =>
      (await row.count()) === 1 || (await form.locator('.error').count()) === 1,
    );
    connectionKept = (await row.count()) === 1;
    if (connectionKept) {
      await waitFor('the connection tested', async () => !/Testing…/.test(await row.locator('.line').innerText()));
      assert.match(await row.locator('.line').innerText(), /^(\d+ models|✗ .+)$/);
      assert.match(fileText('accounts.json'), /"provider": ?"custom"/);
    } else {
      assert.match(await form.locator('.error').innerText(), /couldn't save the API key/);
    }
    // Wherever the key went, it is in none of Lumo's files and not in its log.
    for (const file of ['config.json', 'accounts.json']) assert.ok(!fileText(file).includes(kSecret), file);
    assert.ok(!lumo.stderr().includes(kSecret));

    // The model new Claude Code chats start with.
    if (!connectionKept) await form.getByRole('button', { name: 'Cancel' }).click();
    await card().getByRole('button', { name: 'Model' }).click();
    const models = page.getByRole('menu', { name: 'Model' });
    const choices = models.getByRole('menuitemradio');
    await waitFor('the catalogue', async () => (await choices.count()) > 1);
    assert.equal(await choices.first().innerText(), "Claude Code's default");
    await shot('agents-models');
    // Meanwhile another window chooses Codex's defaults and Claude Code's effort: the settings
    // file changes under the page.
    const codex = { model: 'gpt-5.5', effort: 'high' };
    writeFileAtomic(
      lumoFile('config.json'),
      JSON.stringify({ ...stored(), agent_defaults: { codex, claude: { model: '', effort: 'low' } } }),
    );
    // A model other than the one shown now.
    const pick = models.locator('[role="menuitemradio"][aria-checked="false"]').last();
    chosenLabel = await pick.innerText();
    await pick.click();
    // The file already holds an empty model for Claude Code (written above): the save is the model picked.
    await waitFor('agent_defaults saved', async () => Boolean(stored().agent_defaults?.claude?.model));
    chosenModel = stored().agent_defaults.claude.model;
    assert.ok(chosenModel);
    // The page saved Claude Code's model only: Codex's choices and Claude Code's effort, which it
    // had read as none, stand.
    assert.deepEqual(stored().agent_defaults, { codex, claude: { model: chosenModel, effort: 'low' } });
    assert.ok((await card().getByRole('button', { name: 'Model' }).innerText()).startsWith(chosenLabel));
    await shot('agents-claude');
  });

  test('a value of the wrong kind is refused and config.json stays as it was', async () => {
    const before = fileText('config.json');
    const refusal = await hub.page.evaluate(async () => {
      const bridge = await import(new URL('assets/bridge.js', location.href).href);
      return bridge.invokeCommand('lumo_config_set', { key: 'agent_defaults', value: { claude: { model: 5 } } }).then(
        () => null,
        (error) => String(error?.message ?? error),
      );
    });
    assert.ok(refusal, 'the bad value was taken');
    assert.match(refusal, /agent_defaults/);
    assert.equal(fileText('config.json'), before);
  });

  test('the GitHub page shows the client and saves the commit options', async () => {
    const { page } = hub;
    await openSettings(hub.page, 'github');
    const state = page.getByTestId('gh-state');
    await waitFor('the client state', async () => (await state.innerText()) !== 'Checking…');
    // No gh on the test machine's PATH.
    assert.equal(await state.innerText(), 'Not installed');
    assert.equal(await page.getByTestId('gh-version').innerText(), 'not installed');
    assert.equal(await page.getByTestId('gh-user').innerText(), '—');
    assert.equal(await page.getByRole('button', { name: 'Install', exact: true }).getAttribute('title'), 'Installs GitHub CLI in a terminal window');
    assert.equal(await page.getByTestId('gh-noreply').innerText(), 'Connect GitHub to resolve the address');
    const email = page.getByRole('switch', { name: 'Commit with your private GitHub email' });
    assert.equal(await email.getAttribute('aria-checked'), 'true');
    await email.click();
    await waitFor('github_private_email saved', async () => stored().github_private_email === false);
    assert.equal(await email.getAttribute('aria-checked'), 'false');
    await shot('github');
  });

  test('after a restart every change is read back', async () => {
    kept = { config: stored(), accounts: fileText('accounts.json') || undefined };
    await hub.page.close();
    await lumo.stop();
    await startWith(kept);
    const { page } = hub;
    await openSettings(hub.page, 'github');
    const email = page.getByRole('switch', { name: 'Commit with your private GitHub email' });
    await waitFor('the stored switch', async () => (await email.count()) === 1 && (await email.getAttribute('aria-checked')) === 'false');
    assert.equal(await page.getByRole('switch', { name: 'Add Lumo to commits and pull requests' }).getAttribute('aria-checked'), 'true');

    if (model) {
      await openSettings(hub.page, 'agents');
      await waitFor('the Claude Code card', async () => (await card().getAttribute('data-agent')) === 'claude');
      if (connectionKept) {
        const row = page.locator('[data-testid="accounts"] [data-account="custom"]');
        await row.waitFor();
        assert.equal(await row.locator('.line').innerText(), '2 manual models');
      }
      await waitFor('the stored model', async () =>
        (await card().getByRole('button', { name: 'Model' }).innerText().catch(() => '')).startsWith(chosenLabel),
      );
      assert.equal(stored().agent_defaults.claude.model, chosenModel);
    }
    assert.deepEqual(hub.problems, []);
  });
});
