// End-to-end tests of the chat view's Changes tab, Tasks tab and sub-agent panel against
// `lumo --headless` in headless Chromium, with the real Claude Code offline against the fake model
// server: the workspace's changes beside one turn's, a file opened over its turn, and a turn's
// files entry choosing that turn; the sub-agent panel opened from a sub-agent's card, its groups,
// its nested rows and the chosen one's steps and result, a running one messaged and stopped
// through the main chat, and a Codex chat's sub-agent that can't be messaged; the Tasks tab's
// list of this chat following the helper's task tool, and its board across projects with its
// folded groups remembered and its rows opening their chats.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { appendFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import {
  greetingEntries,
  makeGitProject,
  openChatInHub,
  openHubHome,
  projectDataKey,
  writeChatOnDisk,
  writeSettingsFile,
} from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';
import { waitFor } from './fakeBackend.mjs';

const skip = haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)';
const kTurn = 90_000;

describe("the Changes tab: the workspace's changes and one turn's", { skip }, () => {
  let browser;
  let model;
  let project;
  let lumo;
  let page;
  let problems = [];
  const sid = randomUUID();

  before(async () => {
    // The first turn writes a file; the second changes nothing.
    model = await startFakeModel({
      side: 'Notes chat',
      steps: [
        { text: 'Writing the notes.', tool: { name: 'Write', input: { file_path: 'notes.txt', content: 'noted\n' } } },
        { text: 'The notes are written.' },
        { text: 'Nothing else to change.' },
      ],
    });
    project = makeGitProject();
    // A change of the user's own, from before the chat's turns.
    appendFileSync(path.join(project, 'README.md'), 'More words.\n');
    lumo = await startLumo({
      env: model.env,
      prepare: (home) => {
        writeSettingsFile(home, { onboarded: true, recent_projects: [{ folder: project, name: 'shop' }] });
        writeChatOnDisk(home, project, { sid, title: 'Notes chat', entries: greetingEntries('Hi, what shall we do?') });
      },
    });
    browser = await launchBrowser();
    ({ page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub')));
    await openChatInHub(page, project, sid);
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    await model?.stop();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  const tab = () => page.getByTestId('changes-tab');
  const rows = () => tab().locator('.row .name').allInnerTexts();
  const picker = () => tab().getByRole('button', { name: 'Which changes to show' });
  const menu = () => tab().getByRole('menu', { name: 'Which changes to show' });

  async function send(text, reply) {
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill(text);
    await box.press('Enter');
    await page.locator('.entry[data-o] .bubble.agent', { hasText: reply }).waitFor({ timeout: kTurn });
  }

  test("lists the root's uncommitted changes, without a picker before the chat's first turn", async () => {
    await tab().locator('.row', { hasText: 'README.md' }).waitFor();
    assert.deepEqual(await rows(), ['README.md']);
    assert.equal(await tab().locator('.summary').innerText(), '1 file · +1 −0');
    assert.equal(await picker().count(), 0);
    assert.equal(
      await tab().locator('.row').getAttribute('title'),
      'README.md — not committed yet · +1 −0 since this workspace started; click to see and edit',
    );
  });

  test('after two turns, shows all changes or the chosen turn\'s, and opens a file over its turn', async () => {
    await send('Write the notes', 'The notes are written.');
    await send('Anything else?', 'Nothing else to change.');
    await tab().locator('.row', { hasText: 'notes.txt' }).waitFor();
    assert.deepEqual((await rows()).sort(), ['README.md', 'notes.txt']);
    assert.equal(await tab().locator('.summary').innerText(), '2 files · +2 −0');
    assert.equal(await tab().locator('.row .badge').allInnerTexts().then((b) => b.sort().join()), 'A,M');
    await picker().waitFor();
    assert.equal(await picker().innerText(), 'All changes');

    await picker().click();
    assert.deepEqual(
      (await menu().getByRole('menuitemradio').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim()),
      ['All changes on this branch', 'Turn 2 · Anything else?', 'Turn 1 · Write the notes'],
    );
    await menu().getByRole('menuitemradio', { name: /Turn 1/ }).click();
    await menu().waitFor({ state: 'detached' });
    assert.equal(await picker().innerText(), 'Turn 1 · Write the notes');
    await tab().locator('.summary', { hasText: 'Turn 1: 1 file · +1 −0' }).waitFor();
    assert.deepEqual(await rows(), ['notes.txt']);
    const row = tab().locator('.row', { hasText: 'notes.txt' });
    assert.equal(await row.getAttribute('title'), 'notes.txt — changed in turn 1; click to see what that turn did');
    assert.equal(await row.locator('.pending').count(), 0);

    await row.click();
    await page.locator('[data-testid="file-view"][data-path="notes.txt"]').waitFor();
    await tab().locator('.row.open', { hasText: 'notes.txt' }).waitFor();
    // The view names the turn it shows, an earlier one: read-only history.
    const turnLabel = page.getByTestId('file-view').locator('header .turn');
    assert.equal(await turnLabel.innerText(), 'Turn 1 · Write the notes');
    assert.equal(await turnLabel.getAttribute('title'), 'What this turn changed — read-only history');
    await page.getByTestId('file-view').getByRole('button', { name: 'Back to the chat' }).click();

    // A turn that changed nothing says so; the menu's first item goes back to all changes.
    await picker().click();
    await menu().getByRole('menuitemradio', { name: /Turn 2/ }).click();
    await tab().getByText("That turn didn't change any files.").waitFor();
    assert.deepEqual(await rows(), []);
    await picker().click();
    // A press outside closes the menu without a choice.
    await page.getByTestId('transcript').click({ position: { x: 5, y: 5 } });
    await menu().waitFor({ state: 'detached' });
    await picker().click();
    await menu().getByRole('menuitemradio', { name: 'All changes on this branch' }).click();
    await tab().locator('.row', { hasText: 'notes.txt' }).waitFor();
    assert.deepEqual((await rows()).sort(), ['README.md', 'notes.txt']);
    assert.deepEqual(problems, []);
  });

  test("a file of a turn's files entry opens over that turn, chosen in the Changes tab", async () => {
    await page.getByRole('tab', { name: 'Files' }).click();
    await page.locator('.entry .chip.file-link[data-path="notes.txt"]').click();
    await page.locator('[data-testid="file-view"][data-path="notes.txt"]').waitFor();
    assert.equal(await page.getByRole('tab', { name: /Changes/ }).getAttribute('aria-selected'), 'true');
    assert.equal(await picker().innerText(), 'Turn 1 · Write the notes');
    assert.equal(await page.getByTestId('file-view').locator('header .turn').innerText(), 'Turn 1 · Write the notes');
    await page.getByTestId('file-view').getByRole('button', { name: 'Back to the chat' }).click();
    assert.deepEqual(problems, []);
  });
});

describe('the sub-agent panel', { skip }, () => {
  let browser;
  let model;
  let project;
  let lumo;
  let page;
  let problems = [];
  const sid = randomUUID();
  const codexSid = randomUUID();
  const start = Date.now() - 600_000;
  const at = (s) => start + s * 1000;
  const clock = (ms) => {
    const d = new Date(ms);
    return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  };

  // Agent tool calls as the turn log writes them: a finished one with a step and a nested one,
  // and one still at work.
  const subEntries = [
    { kind: 'user', ts: at(0), text: 'Look around the code' },
    {
      kind: 'tool',
      id: 'map',
      tool_kind: 'agent',
      text: 'Map the modules',
      status: 'completed',
      output: 'Three modules: app, db and ui.',
      sub: { start: at(2), type: 'Explore', task: 'Find every module and say what it does', end: at(62) },
      ts: at(2),
    },
    { kind: 'tool', id: 'read1', tool_kind: 'read', text: 'src/app.ts', status: 'completed', parent: 'map', ts: at(3) },
    {
      kind: 'tool',
      id: 'db',
      tool_kind: 'agent',
      text: 'Check the db module',
      status: 'completed',
      output: 'The db module is fine.',
      parent: 'map',
      sub: { start: at(4), type: 'Explore', end: at(30) },
      ts: at(4),
    },
    {
      kind: 'tool',
      id: 'tests',
      tool_kind: 'agent',
      text: 'Write the tests',
      status: 'in_progress',
      sub: { start: at(5), type: 'general-purpose', task: 'Write tests for the app module' },
      ts: at(5),
    },
    { kind: 'tool', id: 'run1', tool_kind: 'execute', text: 'npm test', status: 'in_progress', parent: 'tests', ts: at(6) },
    { kind: 'agent', ts: at(7), text: 'The subagents are at work.' },
  ];

  before(async () => {
    model = await startFakeModel({
      side: 'Sub chat',
      steps: [{ text: 'I passed it on.' }, { text: 'I stopped it.' }],
    });
    project = makeGitProject();
    lumo = await startLumo({
      env: model.env,
      prepare: (home) => {
        writeSettingsFile(home, { onboarded: true, recent_projects: [{ folder: project, name: 'shop' }] });
        writeChatOnDisk(home, project, { sid: codexSid, title: 'Codex chat', harness: 'codex', entries: subEntries });
        writeChatOnDisk(home, project, { sid, title: 'Sub chat', entries: subEntries });
      },
    });
    browser = await launchBrowser();
    ({ page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub')));
    await openChatInHub(page, project, sid);
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    await model?.stop();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  const panel = () => page.getByTestId('subagent-panel');
  const rowIds = () => panel().locator('.row').evaluateAll((rows) => rows.map((r) => r.dataset.sub));

  test("a card opens the panel at its sub-agent: the groups, the nested rows, its steps and result", async () => {
    await page.locator('.sub[data-sub="map"] .sub-head').click();
    await panel().waitFor();
    assert.equal(await page.getByTestId('transcript').count(), 0);
    // Below the tab strip, which stays.
    await page.getByTestId('chat-tabs').waitFor();
    assert.equal(await panel().getByTestId('subagent-count').innerText(), '1 of 3 running');
    assert.equal(await panel().getByRole('button', { name: 'Back to the chat (Esc)' }).locator('.chat-title').innerText(), 'Sub chat');

    const group = panel().locator('.group');
    assert.equal(await group.locator('.group-label').innerText(), 'Turn 1 · Look around the code');
    assert.equal(await group.locator('.group-meta').innerText(), `${clock(at(2))} · 3 agents`);
    // The running one first; the nested one under its parent, one step in.
    assert.deepEqual(await rowIds(), ['tests', 'map', 'db']);
    const pad = (id) => panel().locator(`.row[data-sub="${id}"]`).evaluate((el) => getComputedStyle(el).paddingLeft);
    assert.equal(Number.parseFloat(await pad('db')) - Number.parseFloat(await pad('map')), 18);
    const mapRow = panel().locator('.row[data-sub="map"]');
    assert.equal(await mapRow.locator('.row-meta').innerText(), `Explore · ${clock(at(2))} → ${clock(at(62))} · 2 steps`);
    assert.equal(await mapRow.getAttribute('title'), `Started ${clock(at(2))} · ended ${clock(at(62))}`);

    const detail = panel().locator('.detail');
    assert.equal((await detail.locator('.chosen-title').innerText()).replace(/\s+/g, ' '), '✓ Map the modules');
    assert.equal(
      await detail.locator('.chosen-meta').innerText(),
      `Explore · 2 steps · 1m 0s · ${clock(at(2))} → ${clock(at(62))}`,
    );
    assert.equal(await detail.getByRole('button', { name: 'Stop' }).count(), 0);
    await detail.getByText(`Task from Claude Code · ${clock(at(2))}`).waitFor();
    await detail.getByText('Find every module and say what it does').waitFor();
    assert.deepEqual(
      (await detail.locator('.steps li').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim()),
      ['Read src/app.ts', 'Agent Check the db module'],
    );
    assert.equal(await detail.locator('.block .label').last().innerText(), `Result · ${clock(at(62))}`);
    await detail.getByText('Three modules: app, db and ui.').waitFor();
    await detail.getByText('This subagent has finished — its result went back to Claude Code.').waitFor();
    assert.equal(await detail.getByRole('textbox').count(), 0);

    // The group folds and opens again; Escape goes back to the chat.
    await group.click();
    assert.deepEqual(await rowIds(), []);
    await group.click();
    assert.deepEqual(await rowIds(), ['tests', 'map', 'db']);
    await page.keyboard.press('Escape');
    await panel().waitFor({ state: 'detached' });
    await page.getByTestId('transcript').waitFor();
    assert.deepEqual(problems, []);
  });

  test('a running sub-agent is messaged and stopped through the main chat', async () => {
    await page.locator('.sub[data-sub="tests"] .sub-head').click();
    const detail = panel().locator('.detail');
    await detail.getByText('Working…').waitFor();
    assert.match(await detail.locator('.chosen-meta').innerText(), new RegExp(`^general-purpose · 1 step · started ${clock(at(5))}$`));
    await detail.getByText('Goes to Claude Code, which passes it on.').waitFor();
    const box = detail.getByRole('textbox', { name: 'Message this subagent' });
    assert.equal(await box.getAttribute('placeholder'), 'Message this subagent…');
    await box.fill('Only the app module, please');
    await box.press('Enter');
    assert.equal(await box.inputValue(), '');
    const told = 'For the general-purpose subagent working on “Write the tests”: Only the app module, please';
    const sent = (text) => () => model.turnBodies().some((body) => JSON.stringify(body.messages).includes(text));
    await waitFor('the message to reach the agent', sent(told), { timeoutMs: kTurn });

    const stop = detail.getByRole('button', { name: 'Stop' });
    assert.equal(await stop.getAttribute('title'), 'Asks Claude Code to stop only this subagent — the main chat carries on');
    await waitFor('the first turn to end', async () => (await invokeStatus()) !== 'running', { timeoutMs: kTurn });
    await stop.click();
    const stopText = 'Stop the general-purpose subagent working on “Write the tests” now (your task-stop tool) and keep the others going.';
    await waitFor('the stop request to reach the agent', sent(stopText), { timeoutMs: kTurn });

    // The main chat shows both requests.
    await panel().getByRole('button', { name: 'Main chat' }).click();
    await page.locator('.entry[data-o] .bubble.agent', { hasText: 'I stopped it.' }).waitFor({ timeout: kTurn });
    await page.locator('.entry .bubble.user', { hasText: told }).waitFor();
    assert.deepEqual(problems, []);
  });

  test("a Codex chat's running sub-agent can't be messaged", async () => {
    await openChatInHub(page, project, codexSid);
    await page.locator('.sub[data-sub="tests"] .sub-head').click();
    const detail = panel().locator('.detail');
    await detail.getByText("Codex doesn't let you message its subagents — write in the main chat.").waitFor();
    assert.equal(await detail.getByRole('textbox').count(), 0);
    assert.equal(await detail.getByRole('button', { name: 'Stop' }).count(), 0);
    await panel().getByRole('button', { name: 'Back to the chat (Esc)' }).click();
    await page.getByTestId('transcript').waitFor();
  });

  async function invokeStatus() {
    return page.evaluate(async ({ folder, sid }) => {
      const bridge = await import(new URL('assets/bridge.js', location.href).href);
      const chats = await bridge.invokeCommand('sessions_list', { folder });
      return (Array.isArray(chats) ? chats : (chats?.sessions ?? [])).find((c) => c.id === sid)?.status;
    }, { folder: project, sid });
  }
});

describe('the Tasks tab', () => {
  let browser;
  let project;
  let lumo;
  let page;
  let problems = [];
  const fixing = randomUUID();
  const docs = randomUUID();
  const empty = randomUUID();
  const kTasksTool = path.join(repoRoot, 'src/harness/agent-files/lumo_tasks.py');

  /** Runs the helper's task tool for a chat, as its agent does. */
  function tasksTool(home, sid, ...args) {
    const dir = path.join(home, '.lumo', 'projects', projectDataKey(project), 'sessions', sid);
    execFileSync('python3', [kTasksTool, ...args], { env: { ...process.env, HOME: home, LUMO_SESSION_DIR: dir } });
  }

  before(async () => {
    project = makeGitProject();
    lumo = await startLumo({
      prepare: (home) => {
        writeSettingsFile(home, { onboarded: true, recent_projects: [{ folder: project, name: 'shop' }] });
        writeChatOnDisk(home, project, { sid: empty, title: 'Quiet chat', entries: greetingEntries('Hello.') });
        writeChatOnDisk(home, project, { sid: docs, title: 'Write the docs', entries: greetingEntries('Sure.') });
        writeChatOnDisk(home, project, { sid: fixing, title: 'Fix the login form', entries: greetingEntries('On it.') });
        tasksTool(home, fixing, 'plan', 'Read the code', 'Fix the bug', 'Run the tests');
        tasksTool(home, fixing, 'start', '1');
        tasksTool(home, docs, 'plan', 'Outline', 'Write');
      },
    });
    browser = await launchBrowser();
    ({ page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub')));
    await openChatInHub(page, project, fixing);
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  const tab = () => page.getByTestId('tasks-tab');
  const lines = () => tab().locator('.chat-tasks li').allInnerTexts();

  test("lists this chat's steps and follows the agent's task tool", async () => {
    await page.getByRole('tab', { name: /Tasks/ }).click();
    await tab().locator('.chat-tasks li', { hasText: 'Read the code' }).waitFor();
    assert.deepEqual(await lines(), ['Read the code', 'Fix the bug', 'Run the tests']);
    assert.equal(await tab().getByRole('button', { name: 'This chat' }).getAttribute('aria-pressed'), 'true');
    // The chat isn't running: its ongoing step doesn't spin.
    assert.equal(await tab().locator('.chat-tasks li.ongoing .spin').count(), 0);

    tasksTool(lumo.home, fixing, 'done', '1');
    tasksTool(lumo.home, fixing, 'start', '2');
    await tab().locator('.chat-tasks li.done', { hasText: 'Read the code' }).waitFor();
    await tab().locator('.chat-tasks li.ongoing', { hasText: 'Fix the bug' }).waitFor();

    await openChatInHub(page, project, empty);
    await page.getByRole('tab', { name: /Tasks/ }).click();
    await tab().getByText('No tasks in this chat yet.').waitFor();
    assert.deepEqual(problems, []);
  });

  test("shows every chat's progress by project, folds a group for good, and opens a row's chat", async () => {
    await openChatInHub(page, project, fixing);
    await page.getByRole('tab', { name: /Tasks/ }).click();
    await tab().getByRole('button', { name: 'All projects' }).click();
    const group = tab().locator(`section.group[data-folder="${project}"]`);
    const row = (sid) => group.locator(`.row[data-sid="${sid}"]`);
    await row(docs).waitFor();
    // Opened, the project is named by its folder.
    assert.equal(await group.locator('.project').innerText(), path.basename(project));
    assert.equal(await group.locator('.summary').innerText(), '2 stopped');
    assert.equal(await row(fixing).locator('.meta').innerText(), 'root · on screen');
    assert.equal(await row(docs).locator('.meta').innerText(), 'root');
    assert.equal(await row(fixing).locator('.state').innerText(), 'Stopped');

    // The step count shows the row's steps.
    const steps = row(fixing).getByRole('button', { name: /1 of 3/ });
    assert.equal(await steps.getAttribute('title'), 'Show its steps');
    await steps.click();
    await row(fixing).locator('.tasks li', { hasText: 'Run the tests' }).waitFor();

    // A folded group stays folded after the window loads again, in the scope it shows.
    await group.locator('.group-head').click();
    assert.equal(await group.locator('.row').count(), 0);
    await page.reload();
    await page.getByRole('tab', { name: /Tasks/ }).click();
    await tab().getByRole('button', { name: 'All projects' }).click();
    await group.locator('.group-head[aria-expanded="false"]').waitFor();
    assert.equal(await group.locator('.row').count(), 0);
    await group.locator('.group-head').click();

    await row(docs).locator('.title').click();
    await page.locator(`[data-testid="chat"][data-sid="${docs}"]`).waitFor();
    await row(docs).locator('.meta', { hasText: 'root · on screen' }).waitFor();
    // Enter on a focused row opens its chat too.
    await row(fixing).focus();
    await page.keyboard.press('Enter');
    await page.locator(`[data-testid="chat"][data-sid="${fixing}"]`).waitFor();
    assert.deepEqual(problems, []);
  });
});
