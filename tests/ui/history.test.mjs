// End-to-end test of the hub's two history dialogs against the real core (`lumo --headless` in
// headless Chromium): "Import chats from agents" lists the sessions Claude Code and Gemini CLI keep
// for a project in their own stores (files in the agents' own formats, one of each cut off so it
// no longer parses) and imports the chosen ones, deleted in Lumo before, as chats; the project history prompt offered for
// a folder that isn't a git repository is declined for good in one folder and turns history on in
// another.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeGitProject, openHubHome, projectDataKey, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');

const kLogin = '7f1c2a90-5b3e-4d21-9c4a-1e2f3a4b5c01';
const kBroken = '7f1c2a90-5b3e-4d21-9c4a-1e2f3a4b5c02';
const kKept = '7f1c2a90-5b3e-4d21-9c4a-1e2f3a4b5c03';
const kGemini = 'gemini-tidy-styles';

let browser;
let lumo;
let project;
let plainDeclined;
let plainTurnedOn;

/** A Claude Code session as the program writes it: a snapshot line, the request, the answer. */
function claudeSession(id, folder, request, at) {
  const common = { isSidechain: false, userType: 'external', cwd: folder, sessionId: id, version: '2.1.38', gitBranch: 'main' };
  const lines = [
    { type: 'file-history-snapshot', messageId: 'm-1', snapshot: { messageId: 'm-1', trackedFileBackups: {}, timestamp: at }, isSnapshotUpdate: false },
    { parentUuid: null, ...common, type: 'user', message: { role: 'user', content: request }, uuid: 'u-1', timestamp: at },
    {
      parentUuid: 'u-1',
      ...common,
      type: 'assistant',
      message: { model: 'claude-opus-4-6', id: 'msg_1', type: 'message', role: 'assistant', content: [{ type: 'text', text: 'Done.' }], stop_reason: 'end_turn' },
      uuid: 'a-1',
      timestamp: at,
    },
  ];
  return lines.map((line) => JSON.stringify(line)).join('\n') + '\n';
}

/** A Gemini CLI chat as the CLI writes it today: a header line, then a line per message. */
function geminiSession(id, request) {
  const lines = [
    { sessionId: id, projectHash: 'x', startTime: '2026-04-29T21:39:22.319Z', lastUpdated: '2026-04-29T21:39:22.319Z', kind: 'main' },
    { id: 'g-user-1', timestamp: '2026-04-29T21:39:33.155Z', type: 'user', content: [{ text: request }] },
    { $set: { lastUpdated: '2026-04-29T21:39:33.156Z' } },
    { id: 'g-assistant-1', timestamp: '2026-04-29T21:39:35.125Z', type: 'gemini', content: 'Done.', model: 'gemini-3-flash-preview' },
  ];
  return lines.map((line) => JSON.stringify(line)).join('\n') + '\n';
}

function plainFolder(name) {
  const folder = realpathSync(mkdtempSync(path.join(os.tmpdir(), `lumo-plain-${name}-`)));
  writeFileSync(path.join(folder, 'notes.txt'), 'first notes\n');
  mkdirSync(path.join(folder, 'node_modules'));
  writeFileSync(path.join(folder, 'node_modules', 'dep.js'), '// a dependency\n');
  return folder;
}

async function shoot(page, name) {
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, `history-${name}.png`) });
}

before(async () => {
  browser = await launchBrowser();
  project = makeGitProject();
  plainDeclined = plainFolder('declined');
  plainTurnedOn = plainFolder('on');
  lumo = await startLumo({
    prepare: (home) => {
      writeSettingsFile(home, {
        onboarded: true,
        recent_projects: [
          { folder: project, name: 'shop' },
          { folder: plainDeclined, name: path.basename(plainDeclined) },
          { folder: plainTurnedOn, name: path.basename(plainTurnedOn) },
        ],
      });
      const start = Date.now() - 3_600_000;
      writeChatOnDisk(home, project, {
        sid: 'chat-own',
        title: 'A chat of our own',
        entries: [
          { kind: 'user', ts: start, text: 'Hello' },
          { kind: 'agent', ts: start + 1000, text: 'Hi there' },
        ],
      });
      // Claude Code's store: a good session and one cut off in its first line.
      const claude = path.join(home, '.claude', 'projects', project.replace(/[^A-Za-z0-9]/g, '-'));
      mkdirSync(claude, { recursive: true });
      writeFileSync(path.join(claude, `${kLogin}.jsonl`), claudeSession(kLogin, project, 'Fix the login bug', new Date(start).toISOString()));
      writeFileSync(path.join(claude, `${kKept}.jsonl`), claudeSession(kKept, project, 'Add a price filter', new Date(start - 60_000).toISOString()));
      writeFileSync(path.join(claude, `${kBroken}.jsonl`), '{"type":"user","message":{"role":"us');
      // Gemini CLI's store: a chat and one cut off in its first line.
      const gemini = path.join(home, '.gemini', 'tmp', createHash('sha256').update(project).digest('hex'), 'chats');
      mkdirSync(gemini, { recursive: true });
      writeFileSync(path.join(gemini, 'session-2026-04-29T21-39-tidy.jsonl'), geminiSession(kGemini, 'Tidy the styles'));
      writeFileSync(path.join(gemini, 'session-2026-04-29T21-40-broken.jsonl'), '{"sessionId":"gemini-broken","proj');
      // Two of them were deleted in Lumo, so the start's catch-up with the agents leaves them out.
      const deleted = [
        { id: kLogin, harness: 'claude', title: 'Fix the login bug', at: start },
        { id: kGemini, harness: 'gemini', title: 'Tidy the styles', at: start },
      ];
      writeFileSync(path.join(home, '.lumo', 'projects', projectDataKey(project), 'deleted.json'), JSON.stringify(deleted, null, 2));
      // The user's git knows no author, so the first version asks for one.
    },
    // Nor does any git configuration outside the test.
    env: { GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1' },
  });
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
  for (const folder of [project, plainDeclined, plainTurnedOn]) if (folder) rmSync(folder, { recursive: true, force: true });
});

/** Makes `folder` the hub's active project and reloads the page, as opening the project would. */
async function activate(page, folder) {
  await page.evaluate(async (folder) => {
    const bridge = await import(new URL('assets/bridge.js', location.href).href);
    await bridge.invokeCommand('lumo_set_active', { folder });
  }, folder);
  await page.reload();
  await page.waitForSelector('main[data-view="hub"] nav.sidebar');
}

describe('chats from the agents and history for a plain folder', () => {
  test("the agents' own sessions are listed, chosen and imported; the files that don't parse are left out", async () => {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    try {
      await page.locator(`.project[data-folder="${project}"] .project-head`).click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Import chats from agents…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Import chats from agents' });
      await dialog.getByText('Deleted in Lumo').waitFor();
      // What the catch-up with the agents, which the hub's first load starts, brought in is
      // folded away: the dialog reads its list again when the catch-up ends after it opened.
      const fold = dialog.getByRole('button', { name: /Already in Lumo \(1\)/ });
      await fold.waitFor({ timeout: 30_000 });
      assert.equal(await dialog.getByText('Not in Lumo yet').count(), 0);
      assert.equal(await fold.getAttribute('aria-expanded'), 'false');
      assert.equal(await dialog.locator('.project').textContent(), 'shop');
      const titles = await dialog.locator('.row .title').allTextContents();
      assert.deepEqual(titles.sort(), ['Fix the login bug', 'Tidy the styles']);
      assert.match(await dialog.locator('.row', { hasText: 'Tidy the styles' }).locator('.meta').textContent(), /^Antigravity · /);

      await dialog.getByPlaceholder('Filter chats').fill('  LOGIN ');
      assert.deepEqual(await dialog.locator('.row .title').allTextContents(), ['Fix the login bug']);
      await dialog.getByPlaceholder('Filter chats').fill('nothing like it');
      await dialog.getByText('No chat matches.').waitFor();
      await dialog.getByPlaceholder('Filter chats').fill('');

      const importButton = dialog.getByRole('button', { name: /^Import/ });
      assert.equal(await importButton.isDisabled(), true);
      await dialog.locator('.row', { hasText: 'Fix the login bug' }).getByRole('checkbox').check();
      assert.equal(await importButton.textContent(), 'Import');
      await dialog.locator('.row', { hasText: 'Tidy the styles' }).getByRole('checkbox').check();
      assert.equal(await importButton.textContent(), 'Import 2 chats');
      await dialog.getByText('2 selected').waitFor();
      await shoot(page, 'import');
      await importButton.click();
      await dialog.waitFor({ state: 'detached' });

      // Both are chats now, each holding its agent's session; the broken files made none.
      const sessions = path.join(lumo.home, '.lumo', 'projects', projectDataKey(project), 'sessions');
      const records = readdirSync(sessions)
        .filter((dir) => existsSync(path.join(sessions, dir, 'session.json')))
        .map((dir) => JSON.parse(readFileSync(path.join(sessions, dir, 'session.json'), 'utf8')));
      const held = (id) => records.find((r) => (r.harness_session_id ?? r.id) === id)?.harness;
      assert.deepEqual([held(kLogin), held(kGemini), held(kKept), held(kBroken)], ['claude', 'gemini', 'claude', undefined]);
      const deletedFile = path.join(sessions, '..', 'deleted.json');
      assert.deepEqual(existsSync(deletedFile) ? JSON.parse(readFileSync(deletedFile, 'utf8')) : [], []);

      // Opened again, everything is in Lumo: the empty text and the folded list.
      await page.locator(`.project[data-folder="${project}"] .project-head`).click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Import chats from agents…' }).click();
      await dialog.getByText('Every chat your agents have for this project is already in Lumo.').waitFor();
      const folded = dialog.getByRole('button', { name: /Already in Lumo \(3\)/ });
      assert.equal(await folded.getAttribute('aria-expanded'), 'false');
      await folded.click();
      assert.equal(await dialog.getByText('In Lumo', { exact: true }).count(), 3);
      await shoot(page, 'import-all-in');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } catch (error) {
      await shoot(page, 'failed');
      throw error;
    } finally {
      await page.close();
    }
  });

  test('the history prompt: declined for good in one plain folder, history turned on in another', async () => {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    try {
      const prompt = page.getByRole('dialog', { name: 'Turn on history' });

      await activate(page, plainDeclined);
      await prompt.getByText(`Turn on history for “${path.basename(plainDeclined)}”?`).waitFor();
      await prompt.getByText(' Left out: ', { exact: false }).waitFor();
      await prompt.getByLabel("Don't ask again for this folder").check();
      await prompt.getByRole('button', { name: 'Not now' }).click();
      await prompt.waitFor({ state: 'detached' });
      const settings = JSON.parse(readFileSync(path.join(lumo.home, '.lumo', 'config.json'), 'utf8'));
      assert.deepEqual(settings.history_no_ask, [plainDeclined]);
      assert.equal(existsSync(path.join(plainDeclined, '.git')), false);

      await activate(page, plainTurnedOn);
      await prompt.getByText(`Turn on history for “${path.basename(plainTurnedOn)}”?`).waitFor();
      await prompt.getByText('Recommended').waitFor();
      const turnOn = prompt.getByRole('button', { name: 'Turn on history' });
      const name = prompt.getByPlaceholder('Your name');
      await name.fill('Ada Lovelace');
      await prompt.getByLabel('Your email').fill('ada@example');
      assert.equal(await turnOn.isDisabled(), true, 'an e-mail without a dot in its domain');
      await prompt.getByLabel('Your email').fill(' ada@example.com ');
      assert.equal(await turnOn.isDisabled(), false);
      await shoot(page, 'prompt');
      await turnOn.click();
      await prompt.waitFor({ state: 'detached' });
      await page.getByText(`History is on for ${path.basename(plainTurnedOn)}`).waitFor();
      await shoot(page, 'prompt-done');

      const git = (...args) => execFileSync('git', args, { cwd: plainTurnedOn, encoding: 'utf8' }).trim();
      assert.equal(git('log', '-1', '--format=%an <%ae> %s'), 'Ada Lovelace <ada@example.com> First version (history turned on in Lumo)');
      assert.deepEqual(git('ls-files').split('\n').sort(), ['.gitignore', 'notes.txt']);

      // Back in the declined folder the hub does not ask again.
      await activate(page, plainDeclined);
      const status = await page.evaluate(async (folder) => {
        const bridge = await import(new URL('assets/bridge.js', location.href).href);
        return bridge.invokeCommand('project_history_status', { folder });
      }, plainDeclined);
      assert.equal(status.no_ask, true);
      assert.equal(await prompt.count(), 0);
      assert.deepEqual(problems, []);
    } catch (error) {
      await shoot(page, 'failed');
      throw error;
    } finally {
      await page.close();
    }
  });
});
