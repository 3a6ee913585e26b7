// End-to-end tests of the chat transcript's entries against `lumo --headless` in headless
// Chromium, over chats written on disk: a spoken request's "What you said", a run of finished
// steps folded into one row, a run of sub-agents under its group row, Codex's reviewer blocking a
// step, the changed files' chips fitted to two lines, an answered question, a file named in a
// reply and a web link with their menus copying the path and the address; an older model's fixes
// answered through the core; a paused chain's card cancelling the chain through the core; an
// empty chat's agent and model opening the message box's menus, and its offer to read the
// project following the agent picked; a merged pull request's buttons
// and the question whether to archive merged workspaces by themselves, answered through the core;
// and the retry of a failed turn asking first when it had changed a file or lost its attachment.
// Then a real Claude Code turn's live step.

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { appendFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  invoke,
  makeGitProject,
  openChatInHub,
  openHubHome,
  projectDataKey,
  writeChatOnDisk,
  writeSettingsFile,
} from './hubFixtures.mjs';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

const kTurn = 90_000;

describe('the chat transcript entries', () => {
  let browser;
  let project;
  let lumo;
  let page;
  const problems = [];
  const start = Date.now() - 600_000;
  const hhmm = (ms) => {
    const d = new Date(ms);
    return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  };

  function chatsOnDisk(home) {
    // Steps folded, as the chat view's setting can have them.
    writeSettingsFile(home, { onboarded: true, show_all_steps: false, recent_projects: [{ folder: project, name: 'shop' }] });
    writeChatOnDisk(home, project, {
      sid: 'chat-steps',
      title: 'Steps chat',
      entries: [
        { kind: 'user', ts: start, text: 'Speed up the search', voice: ['make the search faster', 'and the list too'] },
        { kind: 'tool', ts: start + 1000, id: 't1', tool_kind: 'execute', text: 'npm test', status: 'completed', secs: 2 },
        { kind: 'tool', ts: start + 2000, id: 't2', tool_kind: 'read', text: 'src/app.ts', status: 'completed' },
        { kind: 'thought', ts: start + 3000, text: 'Hmm.', secs: 4 },
        { kind: 'agent', ts: start + 4000, text: 'Two helpers look at it.' },
        { kind: 'tool', ts: start + 5000, id: 'a1', tool_kind: 'agent', text: 'Find the slow query', status: 'in_progress', sub: { type: 'Explore', start: start + 5000 } },
        { kind: 'tool', ts: start + 6000, id: 'a2', tool_kind: 'agent', text: 'Read the list code', status: 'completed', output: 'The list renders twice.', sub: { type: 'Explore', start: start + 6000, end: start + 9000 } },
        { kind: 'tool', ts: start + 7000, id: 's1', parent: 'a1', tool_kind: 'read', text: 'src/db.ts', status: 'completed' },
        {
          kind: 'tool',
          ts: start + 10_000,
          id: 'guardian_assessment:call_9',
          tool_kind: 'other',
          text: 'Guardian review',
          status: 'completed',
          output: 'Status: denied\nAction: rm -rf /tmp/cache\nRisk: high\nAuthorization: none\nRationale: deletes outside the project',
        },
        { kind: 'agent', ts: start + 11_000, text: 'The slow part is in src/app.ts, as it stands; see https://example.com/docs.' },
        {
          kind: 'files',
          ts: start + 12_000,
          n: 1,
          files: Array.from({ length: 30 }, (_, i) => ({ path: `src/module-${i}/index.ts`, status: 'M', added: i, removed: 1 })),
        },
        {
          kind: 'question',
          ts: start + 13_000,
          question: { questions: [{ question: 'Which cache?', options: [{ label: 'Memory', description: 'Fast, lost on restart' }, { label: 'Disk', description: 'Kept' }] }] },
          answer: { answers: [{ selected: ['Disk'], other: 'and keep it small' }] },
        },
      ],
    });
    writeChatOnDisk(home, project, { sid: 'chat-empty', title: '', entries: [] });
    writeChatOnDisk(home, project, {
      sid: 'chat-older',
      title: 'Older model chat',
      entries: [
        { kind: 'user', ts: start, text: 'Hello' },
        { kind: 'agent', ts: start + 1000, text: 'Hi.' },
        { kind: 'model_older', ts: start + 2000, text: 'Claude Code used Opus 4.6 — Opus 4.7 is newer.', harness: 'claude', used: 'Opus 4.6', newer: 'Opus 4.7' },
      ],
    });
    writeChatOnDisk(home, project, {
      sid: 'chat-refused',
      title: 'Refused model chat',
      harness: 'codex',
      record: { model: 'gpt-9' },
      entries: [
        { kind: 'user', ts: start, text: 'Hello' },
        { kind: 'model_unavailable', ts: start + 1000, text: 'Codex refused gpt-9.', harness: 'codex', model: 'gpt-9' },
      ],
    });
    writeChatOnDisk(home, project, {
      sid: 'chat-chain',
      title: 'Chain chat',
      harness: 'codex',
      entries: [
        { kind: 'user', ts: start, text: 'Build it' },
        { kind: 'chain', ts: start + 500, text: 'Step 2 of 3', chain: 'ch-0a1b2c3d', ev: 'step', n: 1, total: 3, agent: 'codex', label: null, part: 'build it', plan: false },
        { kind: 'agent', ts: start + 1000, text: 'The key is missing.' },
        {
          kind: 'chain',
          ts: start + 2000,
          text: 'Step 2 is blocked — the chain pauses for you.',
          chain: 'ch-0a1b2c3d',
          ev: 'paused',
          n: 1,
          total: 3,
          status: 'blocked',
          note: 'No API key in .env',
          next_step: { agent: 'opencode', label: null, part: 'review it', plan: false },
        },
      ],
    });
    writeChatOnDisk(home, project, {
      sid: 'chat-failed',
      title: 'Failed chat',
      entries: [
        { kind: 'user', ts: start, text: 'Rename the helper' },
        { kind: 'tool', ts: start + 1000, id: 'e1', tool_kind: 'edit', text: 'src/app.ts', status: 'completed' },
        { kind: 'error', ts: start + 2000, text: 'segfault in the tool runner' },
      ],
    });
    writeChatOnDisk(home, project, {
      sid: 'chat-gone',
      title: 'Gone file chat',
      entries: [
        { kind: 'user', ts: start, text: 'Look at this', attachments: [path.join(project, 'gone-shot.png')] },
        { kind: 'error', ts: start + 1000, text: 'segfault in the tool runner' },
      ],
    });
    const step = (agent, part, status, sid) => ({ agent, model: null, label: null, effort: null, part, plan: false, helper: null, sid, status, note: null, started: 0, ended: 0 });
    const chain = {
      id: 'ch-0a1b2c3d',
      folder: project,
      job: 'ship the build',
      steps: [step('claude', 'plan it', 'done', 'chat-plan'), step('codex', 'build it', 'blocked', 'chat-chain'), step('opencode', 'review it', '', null)],
      current: 1,
      status: 'paused',
      pending: null,
      created: start,
      updated: start,
    };
    mkdirSync(path.join(home, '.lumo'), { recursive: true, mode: 0o700 });
    writeFileSync(path.join(home, '.lumo', 'chains.json'), `${JSON.stringify([chain], null, 2)}\n`);
  }

  before(async () => {
    project = makeGitProject();
    lumo = await startLumo({ prepare: chatsOnDisk });
    browser = await launchBrowser();
    ({ page } = await openHubHome(browser, pageUrl(lumo, 'hub')));
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  const transcript = () => page.getByTestId('transcript');

  test('shows what was said, folds finished steps, groups sub-agents and marks a blocked step', async () => {
    await openChatInHub(page, project, 'chat-steps');
    await transcript().getByText('Two helpers look at it.').waitFor();

    const said = transcript().locator('details.spoken');
    await said.getByText('What you said').click();
    assert.deepEqual(await said.locator('li').allInnerTexts(), ['make the search faster', 'and the list too']);

    // The command, the read and the thought (2 s + 4 s, counted as at least 5 s) fold into one row.
    const fold = transcript().locator('.fold-head');
    assert.equal((await fold.innerText()).replace(/\s*[▸▾]\s*$/, ''), 'Ran 1 command · read 1 file · 6s');
    await fold.click();
    await transcript().locator('.fold .step-text', { hasText: 'npm test' }).waitFor();

    const group = transcript().getByTestId('subagent-group');
    assert.equal(await group.getAttribute('title'), 'Open the subagents');
    assert.equal(await group.innerText(), `2 agents · 1 running · started ${hhmm(start + 5000)}`);
    assert.match(await transcript().locator('[data-sub="a2"] .line').innerText(), /^"The list renders twice\."$/);
    await group.click();
    // Opening the group opens the sub-agent panel on its first sub-agent, with the step it has.
    const panel = page.getByTestId('subagent-panel');
    await panel.getByText('src/db.ts').first().waitFor();
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });

    const blocked = transcript().locator('.step', { has: page.locator('.name', { hasText: /^Blocked$/ }) });
    assert.equal(await blocked.getAttribute('title'), "Codex's auto-review stopped this step — click for its reasons");
    assert.equal(
      await blocked.locator('.name').getAttribute('title'),
      "Codex's reviewer blocked this · high risk — deletes outside the project",
    );

    // Thirty changed files fit two lines, the rest behind "+<n> more".
    const files = transcript().getByTestId('files-entry');
    await files.locator('.summary', { hasText: '30 files · +435 −30' }).waitFor();
    const more = files.locator('.more');
    assert.equal(await more.getAttribute('title'), 'Show all 30 files');
    const shown = await files.locator('.file-link').count();
    assert.ok(shown >= 1 && shown < 30, `${shown} chips on two lines`);
    assert.equal(await more.innerText(), `+${30 - shown} more`);
    const lines = await files.evaluate((el) => new Set([...el.children].map((c) => c.offsetTop)).size);
    assert.ok(lines <= 2, `the chips take ${lines} lines`);
    await more.click();
    assert.equal(await files.locator('.file-link').count(), 30);
    assert.equal(await more.innerText(), 'Show less');
    assert.equal(await more.getAttribute('title'), 'Show only two lines');
    await more.click();
    assert.equal(await files.locator('.file-link').count(), shown);
    assert.equal(
      await files.locator('.file-link').first().getAttribute('title'),
      'src/module-0/index.ts +0 −1 — open',
    );

    const question = transcript().getByTestId('question-entry');
    await question.getByText('Which cache?').waitFor();
    assert.deepEqual(
      (await question.locator('.answer > span').allInnerTexts()).map((t) => t.trim()),
      ['Disk', '“and keep it small”'],
    );
    await question.getByRole('button', { name: 'Options' }).click();
    assert.deepEqual(await question.locator('.options li').allInnerTexts(), [
      'Memory — Fast, lost on restart',
      '✓Disk — Kept',
    ]);
    await question.getByRole('button', { name: 'Hide options' }).click();
    assert.deepEqual(problems, []);
  });

  test('a file named in a reply copies its path from its menu', async () => {
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
    const link = transcript().locator('.md .file-link', { hasText: 'src/app.ts' });
    await link.waitFor();
    await link.click({ button: 'right' });
    const menu = page.getByTestId('file-link-menu');
    await menu.getByRole('menuitem', { name: 'Copy path' }).click();
    await menu.getByText('Path copied').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), path.join(project, 'src', 'app.ts'));
    await menu.waitFor({ state: 'detached' });

    await link.click({ button: 'right' });
    await menu.getByRole('menuitem', { name: 'Copy relative path' }).click();
    await menu.getByText('Relative path copied').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'src/app.ts');

    // A web link's menu stays open the same way.
    await transcript().locator('.md .web-link').click({ button: 'right' });
    await page.getByRole('menu').getByRole('menuitem', { name: 'Copy link' }).click();
    await page.getByText('Link copied').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://example.com/docs');
  });

  test('an older model offers its fixes until one is chosen through the core', async () => {
    await openChatInHub(page, project, 'chat-older');
    const fixes = transcript().locator('.fixes');
    assert.deepEqual(await fixes.getByRole('button').allInnerTexts(), ['Update Claude Code', 'Keep Opus 4.6', 'Use Sonnet instead']);
    assert.equal(
      await fixes.getByRole('button', { name: 'Use Sonnet instead' }).getAttribute('title'),
      'This chat moves to Sonnet from the next message',
    );
    await fixes.getByRole('button', { name: 'Use Sonnet instead' }).click();
    await transcript().getByText('This chat now uses Sonnet — the newest your Claude Code has.').waitFor();
    await fixes.waitFor({ state: 'detached' });
  });

  test('a model the agent refused since its last reply is marked in the message box and its menu', async () => {
    await openChatInHub(page, project, 'chat-refused');
    const modelButton = page.getByTestId('composer').locator('[data-picker="model"] > button');
    await modelButton.getByText('· not available').waitFor();
    await modelButton.click();
    await page
      .getByTestId('composer')
      .locator('[data-picker="model"] [role="menu"]')
      .getByText('Codex refused gpt-9 in this chat — pick another, or its default.')
      .waitFor();
    await page.keyboard.press('Escape');
  });

  test('a paused chain’s card tells why and cancels the chain through the core', async () => {
    await openChatInHub(page, project, 'chat-chain');
    await transcript().locator('.divider', { hasText: 'Step 2 of 3' }).waitFor();
    const paused = transcript().locator('.chain-card[data-ev="paused"]');
    await paused.getByText("Paused — step 2 is blocked. OpenCode hasn't started.").waitFor();
    await paused.getByRole('button', { name: 'Show all' }).click();
    await paused.getByText('No API key in .env').waitFor();
    assert.deepEqual(await paused.locator('.buttons button').allInnerTexts(), ['Continue to step 3', 'Cancel chain']);

    await paused.getByRole('button', { name: 'Cancel chain' }).click();
    await page.getByText('Cancelled the chain at step 2 (Codex). What it changed so far stays in the workspace.').waitFor();
    await transcript()
      .locator('.chain-card[data-ev="cancelled"]', {
        hasText: 'Chain cancelled at step 2 — what it changed so far stays in the workspace.',
      })
      .waitFor();
    await paused.locator('.buttons').waitFor({ state: 'detached' });
  });

  test('an empty chat tells what it will use, each a way into the message box’s menus', async () => {
    await openChatInHub(page, project, 'chat-empty');
    const empty = transcript().getByTestId('empty-chat');
    await empty.getByText('Change them before your first message — or just type. You can also talk to the notch.').waitFor();
    const agent = empty.getByRole('button', { name: 'Claude Code' });
    assert.equal(await agent.getAttribute('title'), 'Change the agent');
    await agent.click();
    await page.getByRole('menu').getByRole('menuitemradio', { name: 'Codex' }).waitFor();
    await page.keyboard.press('Escape');
    await empty.locator('button[title="Change the model"]').click();
    await page.getByRole('menu').getByRole('menuitemradio', { name: /Default/ }).waitFor();
  });

  test('an empty chat offers to read the project for the agent it will use', async () => {
    await page.keyboard.press('Escape');
    await openChatInHub(page, project, 'chat-empty');
    const empty = transcript().getByTestId('empty-chat');
    const offer = empty.getByRole('button', { name: 'Read this project first' });
    await offer.waitFor();
    assert.match(await offer.getAttribute('title'), /writes CLAUDE\.md/);
    // Codex's own instructions file is there already: with Codex the project needs no reading.
    // (Codex isn't installed here, so its menu item is off: the chat takes it through the core.)
    const agentsFile = path.join(project, 'AGENTS.md');
    writeFileSync(agentsFile, '# Agents\n');
    try {
      const set = await invoke(page, 'session_set_harness', { folder: project, sid: 'chat-empty', harness: 'codex' });
      assert.ok(set.ok, set.error);
      await empty.getByRole('button', { name: 'Codex' }).waitFor();
      await offer.waitFor({ state: 'detached' });
    } finally {
      rmSync(agentsFile, { force: true });
    }
  });

  test('a merged pull request offers to go on, and asks whether to archive merged workspaces by themselves', async () => {
    const made = await invoke(page, 'session_new', { folder: project, harness: 'claude', workspace: 'new' });
    assert.ok(made.ok, made.error);
    const sid = typeof made.value === 'string' ? made.value : made.value.id;
    const file = path.join(lumo.home, '.lumo', 'projects', projectDataKey(project), 'sessions', sid, 'transcript.jsonl');
    const now = Date.now();
    appendFileSync(
      file,
      [
        { kind: 'user', ts: now - 3000, text: 'Ship it' },
        { kind: 'agent', ts: now - 2000, text: 'Pushed.' },
        { kind: 'merged', ts: now - 1000, number: 7, base: 'main', text: 'Pull request #7 was merged into main.' },
      ]
        .map((entry) => `${JSON.stringify(entry)}\n`)
        .join(''),
    );
    await openChatInHub(page, project, sid);
    await transcript().getByText('Pull request #7 was merged into main.').waitFor();
    const actions = transcript().locator('.note-actions');
    await actions.getByRole('button', { name: 'Continue here' }).waitFor();
    await actions.getByRole('button', { name: 'New chat' }).waitFor();
    await actions.getByRole('button', { name: 'Archive', exact: true }).waitFor();
    const ask = transcript().getByRole('group', { name: 'Archive merged workspaces' });
    await ask.getByText(`Archive merged workspaces in “${path.basename(project)}” automatically from now on?`).waitFor();
    await ask.getByRole('button', { name: 'No' }).click();
    await ask.waitFor({ state: 'detached' });
    const policy = await invoke(page, 'archive_merged_policy', { folder: project });
    assert.deepEqual(policy, { ok: true, value: { project: false, all: false, followup: false } });
  });

  test('the retry of a failed turn asks first when it changed a file or its attachment is gone', async () => {
    await openChatInHub(page, project, 'chat-failed');
    const card = transcript().locator('.error-card');
    await card.getByRole('button', { name: 'Retry' }).click();
    const ask = page.getByRole('alertdialog', { name: 'This turn changed 1 file before it failed. Retry anyway?' });
    await ask.getByRole('button', { name: 'Cancel' }).click();
    await ask.waitFor({ state: 'detached' });
    // Nothing was sent: the chat still ends with the error.
    assert.equal(await transcript().locator('.bubble.user').count(), 1);

    // A request whose attached file is gone asks to go on without it.
    await openChatInHub(page, project, 'chat-gone');
    await transcript().locator('.error-card').getByRole('button', { name: 'Retry' }).click();
    const gone = page.getByRole('alertdialog', { name: "gone-shot.png isn't there any more." });
    await gone.getByRole('button', { name: 'Retry without it' }).waitFor();
    await gone.getByRole('button', { name: 'Cancel' }).click();
    await gone.waitFor({ state: 'detached' });
    assert.equal(await transcript().locator('.bubble.user').count(), 1);
  });
});

// The running turn's rows with the real Claude Code, offline against the fake model server: the
// file it reads shows as a live step while the model takes its time over the answer, and once the
// turn is over the step is in the transcript and the live rows are gone.
describe('the running turn’s rows', { skip: haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)' }, () => {
  let browser;
  let model;
  let project;
  let lumo;
  let page;
  const problems = [];
  const sid = randomUUID();

  before(async () => {
    project = makeGitProject();
    model = await startFakeModel({
      side: 'Reading chat',
      steps: [
        { text: 'Reading it.', tool: { name: 'Read', id: 'toolu_read_1', input: { file_path: path.join(project, 'README.md') } } },
        { text: 'It is a demo.', delay_ms: 8000 },
      ],
    });
    const start = Date.now() - 60_000;
    lumo = await startLumo({
      env: model.env,
      prepare: (home) => {
        writeSettingsFile(home, { onboarded: true });
        writeChatOnDisk(home, project, {
          sid,
          title: 'Reading chat',
          entries: [
            { kind: 'user', ts: start, text: 'Hello there' },
            { kind: 'agent', ts: start + 1000, text: 'Hi, what shall we do?' },
          ],
        });
      },
    });
    browser = await launchBrowser();
    ({ page } = await openHubHome(browser, pageUrl(lumo, 'hub')));
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    await openChatInHub(page, project, sid);
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    await model?.stop();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  test('a step shows while the turn runs, then in the transcript', async () => {
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('What is in the readme?');
    await box.press('Enter');
    const live = page.getByTestId('live');
    await live.locator('.step', { has: page.locator('.name', { hasText: /^Read$/ }) }).waitFor({ timeout: kTurn });
    await page.getByTestId('transcript').locator('.md', { hasText: 'It is a demo.' }).waitFor({ timeout: kTurn });
    await live.waitFor({ state: 'detached', timeout: kTurn });
    const step = page.getByTestId('transcript').locator('.entry .step', { has: page.locator('.name', { hasText: /^Read$/ }) });
    assert.match(await step.locator('.step-text').innerText(), /README\.md/);
    assert.deepEqual(problems, []);
  });
});
