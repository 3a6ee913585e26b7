// End-to-end tests of the chat header against `lumo --headless` in headless Chromium, in a real git
// project with a remote and GitHub's client faked (tests/fakes/gh): the workspace's name and its
// branch renamed in place (with the branch's fixed prefix), a rename's error, the pull request
// button before and after the branch has a pull request, Spotlight, the cost, the permission mode,
// the status and "Archive"; a chat of the root workspace, which offers none of the renames; and the
// sub-agents chip while a real Claude Code turn (offline, against the fake model server) runs one.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { invoke, makeGitProject, openChatInHub, openHubHome, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';

// The pull request the fake GitHub client knows, for the branch the test renames to.
const kPr = {
  number: 12,
  title: 'Stream the parser',
  url: 'https://github.com/o/r/pull/12',
  state: 'OPEN',
  isDraft: true,
  baseRefName: 'main',
  headRefName: 'lumo/stream-input',
  headRefOid: 'abc123',
  reviewDecision: '',
  mergeable: 'MERGEABLE',
  statusCheckRollup: [],
};

describe('the chat header', () => {
  let browser;
  let project;
  let remote;
  let ghDir;
  let lumo;
  let page;
  const problems = [];
  const rootChat = randomUUID();

  before(async () => {
    project = makeGitProject();
    remote = mkdtempSync(path.join(os.tmpdir(), 'lumo-header-remote-'));
    execFileSync('git', ['init', '-q', '--bare', remote]);
    execFileSync('git', ['remote', 'add', 'origin', remote], { cwd: project });
    ghDir = mkdtempSync(path.join(os.tmpdir(), 'lumo-header-gh-'));
    writeFileSync(
      path.join(ghDir, 'rules.json'),
      JSON.stringify([
        { args: ['pr', 'view', 'lumo/stream-input'], json: kPr },
        { args: ['pr', 'view'], stderr: 'no pull requests found for branch\n', exit: 1 },
      ]),
    );
    lumo = await startLumo({
      env: { GH_FAKE_DIR: ghDir, PATH: `${path.join(repoRoot, 'tests/fakes/gh')}:${process.env.PATH}` },
      prepare: (home) => {
        writeSettingsFile(home, { onboarded: true, recent_projects: [{ folder: project, name: 'shop' }] });
        const start = Date.now() - 60_000;
        writeChatOnDisk(home, project, {
          sid: rootChat,
          title: 'Root chat',
          entries: [
            { kind: 'user', ts: start, text: 'Hello there' },
            { kind: 'agent', ts: start + 1000, text: 'Hi.' },
          ],
          record: { cost_usd: 0.004 },
        });
      },
    });
    browser = await launchBrowser();
    ({ page } = await openHubHome(browser, pageUrl(lumo, 'hub')));
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    for (const folder of [project, remote, ghDir]) if (folder) rmSync(folder, { recursive: true, force: true });
  });

  const head = () => page.getByTestId('chat-header');

  /** A new chat in a new workspace of the project, open in the hub; answers the workspace. */
  async function newWorkspaceChat() {
    const made = await invoke(page, 'session_new', { folder: project, harness: 'claude', workspace: 'new' });
    assert.ok(made.ok, made.error);
    const { id: sid, workspace_id: wsId } = made.value;
    const listed = await invoke(page, 'workspaces_list', { folder: project });
    const ws = listed.value.find((w) => w.id === wsId);
    assert.ok(ws, `the workspace ${wsId} is not listed`);
    await openChatInHub(page, project, sid);
    return { sid, ws };
  }

  test('a chat of the root workspace shows "root" and its branch, neither to rename, and no pull request', async () => {
    await openChatInHub(page, project, rootChat);
    await head().locator('.ws-name', { hasText: 'root' }).waitFor();
    assert.equal(await head().getByTitle(/^Rename/).count(), 0);
    const branch = head().locator('.branch');
    assert.equal(await branch.innerText(), 'main');
    assert.equal(await branch.getAttribute('title'), "The root folder's branch");
    const cost = head().locator('.cost');
    assert.equal(await cost.innerText(), '<$0.01');
    assert.equal(
      await cost.getAttribute('title'),
      "What this chat's turns cost on API connections, as the agent reported it. Subscription turns aren't counted.",
    );
    assert.equal(await head().locator('.status').innerText(), 'Idle');
    for (const name of ['Create PR', 'Archive']) assert.equal(await head().getByRole('button', { name }).count(), 0);
    assert.deepEqual(problems, []);
  });

  test('renames the workspace and its branch in place, the prefix fixed, and shows a refused rename', async () => {
    const { ws } = await newWorkspaceChat();
    const other = await newWorkspaceChat();
    // The second workspace's chat is open: its name is taken for the first.
    const nameButton = head().getByTitle(/^Rename workspace — /);
    await nameButton.click();
    const field = head().getByRole('textbox', { name: 'Workspace name' });
    assert.equal(await field.inputValue(), other.ws.name);
    await field.fill(ws.name);
    await field.press('Enter');
    const alert = head().getByRole('alert');
    await alert.waitFor();
    // The core's text, without its leading "Error: ".
    assert.equal(await alert.innerText(), `another workspace is already called "${ws.name}"`);

    // Escape leaves the name as it was; Enter renames it, and the error is gone.
    await nameButton.click();
    await field.fill('Not this');
    await field.press('Escape');
    await head().getByTitle(`Rename workspace — ${other.ws.name}`, { exact: true }).waitFor();
    await nameButton.click();
    await field.fill('  parser-work ');
    await field.press('Enter');
    await head().getByTitle('Rename workspace — parser-work', { exact: true }).waitFor();
    assert.equal(await alert.count(), 0);

    // The branch: its prefix stays fixed before the field, which holds the rest.
    const branchButton = head().getByTitle(/^Rename branch — /);
    assert.ok(other.ws.branch.startsWith('lumo/'), other.ws.branch);
    assert.equal(await branchButton.getAttribute('title'), `Rename branch — ${other.ws.branch}`);
    await branchButton.click();
    assert.equal(await head().locator('.prefix').innerText(), 'lumo/');
    const branchField = head().getByRole('textbox', { name: 'Branch name' });
    assert.equal(await branchField.inputValue(), other.ws.branch.slice('lumo/'.length));
    await branchField.fill('lexer-input');
    await branchField.press('Enter');
    await head().getByTitle('Rename branch — lumo/lexer-input', { exact: true }).waitFor();
    const branches = execFileSync('git', ['branch', '--list', 'lumo/lexer-input'], { cwd: project, encoding: 'utf8' });
    assert.match(branches, /lumo\/lexer-input/);
    assert.deepEqual(problems, []);
  });

  test("opens the pull request form, then shows the branch's pull request once the branch has one", async () => {
    await newWorkspaceChat();
    const create = head().getByRole('button', { name: 'Create PR' });
    assert.equal(await create.getAttribute('title'), 'Commit, push and open a pull request (Ctrl+Shift+P)');
    await create.click();
    await page.locator('form.pr-form').waitFor();
    assert.equal(await create.isDisabled(), true);

    // Named after the branch the fake client knows a pull request of, it shows that one.
    await head().getByTitle(/^Rename branch — /).click();
    const field = head().getByRole('textbox', { name: 'Branch name' });
    await field.fill('stream-input');
    await field.press('Enter');
    const pr = head().getByRole('button', { name: /#12/ });
    await pr.waitFor();
    assert.equal(await pr.innerText(), '#12 · draft');
    assert.equal(await pr.getAttribute('title'), 'Stream the parser — open on GitHub (Ctrl+Shift+P)');
    assert.deepEqual(problems, []);
  });

  test("changes the chat's permission mode from its menu, as the composer's picker does", async () => {
    await openChatInHub(page, project, rootChat);
    const button = head().getByTitle('Permission mode — what this agent may do without asking', { exact: true });
    assert.equal(await button.innerText(), 'Auto');
    await button.click();
    const menu = head().getByRole('menu');
    const labels = await menu.locator('.label').allInnerTexts();
    assert.deepEqual(
      labels.map((label) => label.split(' · ')[0]),
      ['Auto', 'Ask: most commands', 'Ask: everything', 'Plan'],
    );
    assert.equal(labels[0], "Auto · Claude's classifier reviews actions; the rest asks here");
    assert.equal(await menu.locator('[aria-checked="true"] .label').innerText(), labels[0]);
    await menu.getByRole('menuitemradio', { name: /^Ask: everything · / }).click();
    await page.waitForFunction(
      () =>
        document.querySelector('[data-testid="chat-header"] [data-picker="header-mode"] button')?.textContent ===
        'Ask: everything',
    );
    await page.locator('[data-picker="mode"]').getByRole('button', { name: 'Ask: everything' }).waitFor();
    const chat = await invoke(page, 'session_active', {});
    assert.equal(chat.value.permission_mode, 'ask');
    assert.deepEqual(problems, []);
  });

  test('shows Spotlight while the repo root shows the workspace, and archives the workspace after asking', async () => {
    const { ws } = await newWorkspaceChat();
    assert.equal(await head().locator('.status').innerText(), 'Idle');
    const checks = page.getByTestId('checks');
    await page.getByRole('tab', { name: 'Checks' }).click();
    await checks.getByRole('button', { name: 'Spotlight', exact: true }).click();
    const chip = head().locator('.spotlight');
    await chip.waitFor();
    assert.equal(await chip.innerText(), 'Spotlight');
    assert.equal(await chip.getAttribute('title'), "The repo root is checked out on this workspace's snapshot (was on main)");
    await checks.getByRole('button', { name: 'Exit Spotlight' }).click();
    await chip.waitFor({ state: 'detached' });

    const archive = head().getByRole('button', { name: 'Archive' });
    assert.equal(await archive.getAttribute('title'), 'Archive this workspace');
    await archive.click();
    const question = page.getByRole('alertdialog');
    assert.equal(
      await question.locator('.text').innerText(),
      `Archive "New session" (${ws.branch})? Files are snapshotted and the worktree removed; you can restore it later.`,
    );
    await question.getByRole('button', { name: 'Archive' }).click();
    await question.waitFor({ state: 'detached' });
    await page.waitForFunction(
      async ({ folder, id }) => {
        const bridge = await import(new URL('assets/bridge.js', location.href).href);
        const list = await bridge.invokeCommand('workspaces_list', { folder });
        return list.find((w) => w.id === id)?.state === 'archived';
      },
      { folder: project, id: ws.id },
    );
    assert.deepEqual(problems, []);
  });
});

describe("the chat header's sub-agents chip", { skip: haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)' }, () => {
  let browser;
  let model;
  let project;
  let lumo;
  const sid = randomUUID();

  before(async () => {
    // The agent hands the work to a sub-agent, whose answer comes only after a while.
    model = await startFakeModel({
      side: 'Lines counted',
      steps: [
        {
          tool: {
            name: 'Agent',
            id: 'toolu_sub_1',
            input: { description: 'Count lines', prompt: 'SUBTASK-7f3 count the lines of README.md', subagent_type: 'general-purpose' },
          },
        },
      ],
      rules: [{ contains: 'SUBTASK-7f3', reply: { text: 'Counted 1 line.', delay_ms: 15_000 } }],
    });
    project = makeGitProject();
    lumo = await startLumo({
      env: model.env,
      prepare: (home) => {
        writeSettingsFile(home, { onboarded: true, recent_projects: [{ folder: project, name: 'shop' }] });
        const start = Date.now() - 60_000;
        // Claude Code runs a sub-agent in auto mode only where its safety check runs.
        writeChatOnDisk(home, project, {
          sid,
          title: 'Lines chat',
          entries: [
            { kind: 'user', ts: start, text: 'Hello there' },
            { kind: 'agent', ts: start + 1000, text: 'Hi.' },
          ],
          record: { permission_mode: 'ask-destructive' },
        });
      },
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    await model?.stop();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  test('counts the running sub-agent while the turn runs, and is gone once it is over', async () => {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    await openChatInHub(page, project, sid);
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('Please count the lines');
    await box.press('Enter');
    const head = page.getByTestId('chat-header');
    const chip = head.locator('.subs');
    await chip.waitFor({ timeout: 90_000 });
    assert.equal(await chip.innerText(), '1 agent');
    assert.equal(await chip.getAttribute('title'), 'The subagents in this chat');
    assert.equal(await head.locator('.status').innerText(), 'Running');
    // The chip opens the sub-agent panel on the running sub-agent (its answer is 15 s away).
    await chip.click();
    const panel = page.getByTestId('subagent-panel');
    await panel.getByText('Count lines').first().waitFor();
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    await chip.waitFor({ state: 'detached', timeout: 90_000 });
    await head.locator('.status', { hasText: 'Idle' }).waitFor({ timeout: 90_000 });
    assert.deepEqual(problems, []);
    await page.close();
  });
});
