// End-to-end tests of what a user meets while an agent works, against `lumo --headless` in headless
// Chromium with the real Claude Code, offline against the fake model server: a turn longer than a
// minute, a message sent into it from the page that started it, requests queued behind a turn that
// is stopped, a permission card answered after the user put it aside, a turn stopped while its card
// waits, another chat used while a send waits for its turn (and a picture pasted just before it
// opened), "/model" and "/effort" typed in the box (and the menu opened by one that names none), a
// fork that gets its own title, a failed turn, a turn whose model API is down for a while, and
// "Implement this plan" pressed twice over a draft. Each scenario runs its own Lumo and model script.
// Screenshots go to LUMO_UI_SCREENSHOTS (or build/).

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { makeGitProject, openChatInHub, openHubHome, projectDataKey, writeChatOnDisk } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo, waitShowing } from './lumo.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');
const skip = haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)';
const kTurn = 90_000;
// A 1 × 1 PNG.
const kPng = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

let browser;

before(async () => {
  if (!skip) browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function shot(page, name) {
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, `hub-turns-${name}.png`) });
}

/** A git project with one Claude Code chat on disk, a fake model serving `script`, and Lumo. */
async function startScenario(script, record = {}, env = {}) {
  const model = await startFakeModel(script);
  const project = makeGitProject();
  const sid = randomUUID();
  const start = Date.now() - 60_000;
  const lumo = await startLumo({
    env: { ...model.env, ...env },
    prepare: (home) =>
      writeChatOnDisk(home, project, {
        sid,
        title: 'A working chat',
        record,
        entries: [
          { kind: 'user', ts: start, text: 'Hello there' },
          { kind: 'agent', ts: start + 1000, text: 'Hi, what shall we do?' },
        ],
      }),
  });
  return {
    model,
    project,
    sid,
    lumo,
    async stop() {
      await lumo.stop();
      await model.stop();
      rmSync(project, { recursive: true, force: true });
    },
  };
}

/** The question page of `lumo`, open and showing no card; its page errors go into `problems`. */
async function openQuestionPage(lumo, problems) {
  const ask = await browser.context.newPage();
  ask.on('pageerror', (error) => problems.push(`ask page error: ${error.message}`));
  await ask.goto(pageUrl(lumo, 'ask'));
  await ask.getByTestId('no-question').waitFor();
  return ask;
}

describe('a long turn, and a message sent into it from the page that started it', { skip }, () => {
  let scenario;
  // A browser of its own: the fake clock it installs holds for all of a browser's pages.
  let own;
  let page;
  let problems = [];

  before(async () => {
    // The first answer takes its time; the message sent meanwhile gets the second.
    scenario = await startScenario({
      side: 'A working chat',
      steps: [{ text: "Working on it, and I'm finally done.", delay_ms: 6000 }, { text: 'Here is the follow-up.' }],
    });
    own = await launchBrowser();
    page = await own.context.newPage();
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    // The page's own timers run on a clock the test moves: the turn outlasts the calls' minute.
    await page.clock.install();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(pageUrl(scenario.lumo, 'hub'));
    await page.waitForSelector('main[data-view="hub"] nav.sidebar');
    await openChatInHub(page, scenario.project, scenario.sid);
  });

  after(async () => {
    await own?.close();
    await scenario?.stop();
  });

  test('the send waits for the whole turn, the second message goes into it, and nothing comes back into the box', async () => {
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('Start the long work');
    await box.press('Enter');
    const composer = page.getByTestId('composer');
    const stop = composer.getByRole('button', { name: 'Stop' });
    await stop.waitFor({ timeout: kTurn });
    assert.equal(await stop.getAttribute('title'), 'Stop the agent (Ctrl+.)');
    assert.match(await composer.locator('.hint').innerText(), /↵ send now · tab queue/);
    // A change of model waits for the turn's end, as the pickers do.
    await box.fill('/model haiku');
    await box.press('Enter');
    await page.getByText('Change the model once the agent is done.').waitFor();
    assert.equal(await box.inputValue(), '/model haiku');
    // So does plan mode: the running turn would go on changing files in the mode it began with.
    await box.fill('/plan');
    await box.press('Enter');
    await page.getByText('Switch to plan mode once the agent is done.').waitFor();
    assert.equal(await box.inputValue(), '/plan');

    // Enter sends while the page's own send still waits for its turn to end.
    await box.fill('Also check the tests');
    await box.press('Enter');
    assert.equal(await box.inputValue(), '');
    await page.locator('.live .bubble.user, .entry .bubble.user', { hasText: 'Also check the tests' }).first().waitFor();
    // Two minutes of the page's time pass while the agent still works on the first answer.
    await page.clock.fastForward('02:00');
    await shot(page, 'long-turn-working');

    const reply = page.locator('.entry[data-o] .bubble.agent', { hasText: 'finally done.' });
    await reply.waitFor({ timeout: kTurn });
    await page.locator('[data-testid="composer"] button[title="Send"]').waitFor({ timeout: kTurn });
    await page.clock.fastForward('01:00');
    // The two answers of the turn read as two paragraphs, not one run-on line.
    assert.deepEqual(await reply.locator('p').allInnerTexts(), ["Working on it, and I'm finally done.", 'Here is the follow-up.']);
    assert.equal(await box.inputValue(), '', 'no request the agent got is put back');
    assert.equal(await page.locator('.entry[data-o] .bubble.user', { hasText: 'Start the long work' }).count(), 1);
    assert.equal(await page.getByText(/did not answer/).count(), 0);
    await shot(page, 'long-turn-done');
    assert.deepEqual(problems, []);
  });
});

describe('a permission card put aside and answered later', { skip }, () => {
  let scenario;
  let hub;
  let ask;
  let problems = [];

  before(async () => {
    scenario = await startScenario(
      {
        side: 'A working chat',
        steps: [
          { text: 'Making it.', tool: { name: 'Bash', input: { command: 'touch made-by-agent.txt', description: 'make a file' } } },
          { text: 'Made the file.' },
        ],
      },
      { permission_mode: 'ask' },
    );
    ({ page: hub, problems } = await openHubHome(browser, pageUrl(scenario.lumo, 'hub')));
    await openChatInHub(hub, scenario.project, scenario.sid);
    // The question page is open before any card of this run exists.
    ask = await openQuestionPage(scenario.lumo, problems);
  });

  after(async () => {
    for (const page of browser?.context.pages() ?? []) if (page !== hub && page !== ask) await page.close();
    await ask?.close();
    await hub?.close();
    await scenario?.stop();
  });

  test('the first card reaches the open question page; after Minimize the chat offers it again and the answer counts', async () => {
    const box = hub.getByRole('textbox', { name: 'Message' });
    await box.fill('Make the file');
    await box.press('Enter');
    await waitShowing(
      ask.getByRole('heading', { name: /wants to run — Bash: touch made-by-agent\.txt/ }),
      async () => {
        const log = scenario.lumo.stderr().split('\n').filter((line) => line && !line.startsWith('[shell]'));
        return [
          `the question page: ${JSON.stringify(await ask.locator('main').innerText())}`,
          `the chat's end: ${JSON.stringify((await hub.getByTestId('transcript').innerText()).slice(-1500))}`,
          `Lumo's log, last lines:\n${log.slice(-40).join('\n')}`,
        ].join('\n');
      },
      { timeout: kTurn },
    );
    assert.match(await ask.locator('.title').innerText(), /^Permission/);
    await shot(ask, 'card');

    // Put aside: the page drops the card, and the chat shows it waiting.
    await ask.getByRole('button', { name: 'Minimize' }).click();
    await ask.getByTestId('no-question').waitFor();
    const card = hub.getByTestId('question-card');
    await card.getByText('Waiting for your answer').waitFor();
    await card.getByText(/Bash: touch made-by-agent\.txt/).waitFor();
    await shot(hub, 'card-waiting');

    // Answer brings it back on the question page (and opens that page in a tab of its own).
    const opened = browser.context.waitForEvent('page');
    await card.getByRole('button', { name: 'Answer' }).click();
    const tab = await opened;
    assert.match(tab.url(), /label=ask/);
    await tab.close();
    await card.waitFor({ state: 'detached' });
    await ask.getByRole('radio', { name: /Allow/ }).click();
    await ask.getByRole('button', { name: 'Submit' }).click();
    // An answered card leaves the screen, and the agent goes on with it.
    await ask.getByTestId('no-question').waitFor();
    await hub.locator('.entry[data-o] .bubble.agent', { hasText: 'Made the file.' }).waitFor({ timeout: kTurn });
    assert.ok(existsSync(path.join(scenario.project, 'made-by-agent.txt')), 'the allowed command ran');
    assert.deepEqual(problems, []);
  });
});

describe('a turn stopped while its permission card waits', { skip }, () => {
  let scenario;
  let hub;
  let ask;
  let problems = [];

  before(async () => {
    scenario = await startScenario(
      {
        side: 'A working chat',
        steps: [
          { text: 'Making it.', tool: { name: 'Bash', input: { command: 'touch made-by-agent.txt', description: 'make a file' } } },
        ],
        rules: [{ contains: 'Say hello', main: true, reply: { text: 'Hello again.' } }],
      },
      { permission_mode: 'ask' },
    );
    ({ page: hub, problems } = await openHubHome(browser, pageUrl(scenario.lumo, 'hub')));
    await openChatInHub(hub, scenario.project, scenario.sid);
    ask = await openQuestionPage(scenario.lumo, problems);
  });

  after(async () => {
    await ask?.close();
    await hub?.close();
    await scenario?.stop();
  });

  test('takes the card off the open question page, runs nothing, and the next request gets its turn', async () => {
    const box = hub.getByRole('textbox', { name: 'Message' });
    const composer = hub.getByTestId('composer');
    await box.fill('Make the file');
    await box.press('Enter');
    await ask.getByRole('heading', { name: /wants to run — Bash: touch made-by-agent\.txt/ }).waitFor({ timeout: kTurn });
    await composer.getByRole('button', { name: 'Stop' }).click();
    await composer.locator('button[title="Send"]').waitFor({ timeout: kTurn });
    await ask.getByTestId('no-question').waitFor();
    assert.equal(existsSync(path.join(scenario.project, 'made-by-agent.txt')), false);

    await box.fill('Say hello');
    await box.press('Enter');
    await hub.locator('.entry[data-o] .bubble.agent', { hasText: 'Hello again.' }).waitFor({ timeout: kTurn });
    assert.equal(await ask.getByTestId('no-question').count(), 1);
    assert.deepEqual(problems, []);
  });
});

describe('another chat opened while a send waits for its turn', { skip }, () => {
  let scenario;
  let page;
  let problems = [];
  const other = randomUUID();

  before(async () => {
    // The first chat's answer takes its time; the other chat's request is answered at once.
    scenario = await startScenario({
      side: 'A working chat',
      steps: [{ text: 'The long work is done.', delay_ms: 20_000 }],
      rules: [{ contains: 'Hello other chat', main: true, reply: { text: 'The other chat answers.' } }],
    });
    const start = Date.now() - 30_000;
    writeChatOnDisk(scenario.lumo.home, scenario.project, {
      sid: other,
      title: 'The other chat',
      entries: [
        { kind: 'user', ts: start, text: 'Hi' },
        { kind: 'agent', ts: start + 1000, text: 'Hello' },
      ],
    });
    ({ page, problems } = await openHubHome(browser, pageUrl(scenario.lumo, 'hub')));
    await openChatInHub(page, scenario.project, scenario.sid);
  });

  after(async () => {
    await page?.close();
    await scenario?.stop();
  });

  test('is idle there: its pickers work and its request is sent, not queued', async () => {
    const box = page.getByRole('textbox', { name: 'Message' });
    const composer = page.getByTestId('composer');
    const home = scenario.lumo.home;
    await box.fill('Start the long work');
    await box.press('Enter');
    await composer.getByRole('button', { name: 'Stop' }).waitFor({ timeout: kTurn });

    await page.locator('nav.sidebar').getByText('The other chat').click({ timeout: kTurn });
    await page.waitForSelector(`[data-testid="chat"][data-sid="${other}"]`);
    const record = path.join(home, '.lumo', 'projects', projectDataKey(scenario.project), 'sessions', scenario.sid);
    const firstStatus = () => JSON.parse(readFileSync(path.join(record, 'session.json'), 'utf8')).status;
    await page.waitForFunction(
      () => document.querySelector('[data-testid="composer"] button[title^="Model for this chat"]')?.disabled === false,
    );
    assert.equal(firstStatus(), 'running', 'the pickers work before the first chat is done');
    await box.fill('Hello other chat');
    assert.equal(await composer.locator('button', { hasText: 'Send' }).getAttribute('title'), 'Send');
    await box.press('Enter');
    await page.locator('.entry[data-o] .bubble.agent', { hasText: 'The other chat answers.' }).waitFor({ timeout: kTurn });
    // The other chat's turn ends (its answer shows a moment before), while the first chat still works.
    await composer.getByRole('button', { name: 'Stop' }).waitFor({ state: 'detached', timeout: kTurn });
    assert.equal(firstStatus(), 'running');
    assert.deepEqual(problems, []);
  });

  test('a picture pasted just before the other chat opens joins the draft of the chat it was pasted in', async () => {
    const box = page.getByRole('textbox', { name: 'Message' });
    const composer = page.getByTestId('composer');
    const sidebar = page.locator('nav.sidebar');
    const openChat = async (title, sid) => {
      await sidebar.getByText(title).first().click();
      await page.waitForSelector(`[data-testid="chat"][data-sid="${sid}"]`);
    };
    await openChat('A working chat', scenario.sid);
    await box.fill('A big one');
    // Big enough to be still on its way when the other chat opens.
    await box.evaluate((el) => {
      const bytes = new Uint8Array(12 * 1024 * 1024).fill(7);
      bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], 'big.png', { type: 'image/png' }));
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
    });
    await openChat('The other chat', other);
    await openChat('A working chat', scenario.sid);
    await composer.locator('[data-testid="attachment"] .thumb').waitFor({ timeout: kTurn });
    assert.equal(await box.inputValue(), 'A big one');
    await openChat('The other chat', other);
    assert.equal(await composer.locator('[data-testid="attachment"]').count(), 0, 'nothing joined the other chat');
    assert.deepEqual(problems, []);
  });
});

describe('"/model" and "/effort" typed in the box', { skip }, () => {
  let scenario;
  let page;
  let problems = [];

  before(async () => {
    scenario = await startScenario({ side: 'A working chat', steps: [{ text: 'Answered with the new model.' }] });
    ({ page, problems } = await openHubHome(browser, pageUrl(scenario.lumo, 'hub')));
    await openChatInHub(page, scenario.project, scenario.sid);
  });

  after(async () => {
    await page?.close();
    await scenario?.stop();
  });

  test("set the chat's own model and effort for its next turn, and never reach the agent as a request", async () => {
    const box = page.getByRole('textbox', { name: 'Message' });
    const composer = page.getByTestId('composer');
    const dir = path.join(scenario.lumo.home, '.lumo', 'projects', projectDataKey(scenario.project), 'sessions', scenario.sid);
    const record = () => JSON.parse(readFileSync(path.join(dir, 'session.json'), 'utf8'));
    for (const [typed, note] of [
      ['/model haiku', 'Model → Haiku'],
      ['/effort High', 'Effort → High'],
    ]) {
      await box.fill(typed);
      await box.press('Enter');
      await page.getByTestId('transcript').getByText(note).waitFor({ timeout: kTurn });
    }
    assert.deepEqual([record().model, record().effort], ['haiku', 'high']);
    assert.equal(await composer.locator('button[title^="Model for this chat"]').getAttribute('title'), 'Model for this chat: Haiku');
    // The effort's button and each level of its menu show the four-bar icon, lit for the level's place.
    const effortButton = composer.locator('[data-picker="effort"] > button');
    await effortButton.click();
    const effortMenu = composer.locator('[data-picker="effort"] [role="menu"]');
    await effortMenu.waitFor();
    const rows = await effortMenu.locator('[role="menuitemradio"]').evaluateAll((items) =>
      items.map((item) => [
        item.querySelector('.label').textContent.trim(),
        item.querySelectorAll('.bars span.lit').length,
        item.querySelectorAll('.bars span').length,
      ]),
    );
    assert.deepEqual(rows[0], ['Default', 0, 4]);
    const levels = rows.slice(1);
    assert.ok(levels.length >= 2, JSON.stringify(rows));
    levels.forEach(([, lit, bars], at) => {
      assert.equal(bars, 4);
      assert.equal(lit, Math.max(1, Math.round(((at + 1) / levels.length) * 4)));
    });
    const high = levels.find(([label]) => label === 'High');
    assert.ok(high, JSON.stringify(rows));
    assert.equal(await effortButton.locator('.bars span.lit').count(), high[1]);
    await page.keyboard.press('Escape');
    await effortMenu.waitFor({ state: 'detached' });

    await box.fill('/model nothing-like-it');
    await box.press('Enter');
    await page.locator('.notices .notice', { hasText: 'No single model matches "nothing-like-it" — pick one' }).waitFor();
    // A name that picks out no model, or none at all, opens the model menu to pick from.
    const modelMenu = composer.locator('[data-picker="model"] [role="menu"]');
    await modelMenu.waitFor();
    assert.equal(await box.inputValue(), '');
    assert.equal(record().model, 'haiku');
    await page.keyboard.press('Escape');
    await modelMenu.waitFor({ state: 'detached' });
    await box.fill('/model');
    await box.press('Enter');
    await modelMenu.waitFor();
    await page.keyboard.press('Escape');
    await modelMenu.waitFor({ state: 'detached' });

    await box.fill('Go on');
    await box.press('Enter');
    await page.locator('.entry[data-o] .bubble.agent', { hasText: 'Answered with the new model.' }).waitFor({ timeout: kTurn });
    const bodies = scenario.model.turnBodies();
    assert.equal(bodies.length, 1, 'only the request went to the agent');
    assert.match(bodies[0].model, /haiku/);
    assert.deepEqual(problems, []);
  });
});

describe('a fork', { skip }, () => {
  let scenario;
  let page;
  let problems = [];

  before(async () => {
    scenario = await startScenario({ side: 'Streaming parser', steps: [{ text: 'I will rework it.' }] });
    // The chat's one turn has its checkpoint, which the fork starts from.
    const home = scenario.lumo.home;
    const commit = execFileSync('git', ['rev-parse', 'HEAD'], { cwd: scenario.project }).toString().trim();
    execFileSync('git', ['update-ref', `refs/lumo-checkpoints/${scenario.sid}/1`, commit], { cwd: scenario.project });
    const dir = path.join(home, '.lumo', 'projects', projectDataKey(scenario.project), 'sessions', scenario.sid);
    writeFileSync(
      path.join(dir, 'checkpoints.jsonl'),
      `${JSON.stringify({ n: 1, commit, ts: Date.now() - 59_500, prompt: 'Hello there' })}\n`,
    );
    ({ page, problems } = await openHubHome(browser, pageUrl(scenario.lumo, 'hub')));
    await openChatInHub(page, scenario.project, scenario.sid);
  });

  after(async () => {
    await page?.close();
    await scenario?.stop();
  });

  test("takes its title from its own first request, not from its parent's", async () => {
    const reply = page.locator('.bubble.agent', { hasText: 'Hi, what shall we do?' });
    await reply.getByRole('button', { name: 'Fork after this reply' }).click();
    await reply.getByRole('button', { name: 'Fork', exact: true }).click();
    await page.waitForSelector(`[data-testid="chat"]:not([data-sid="${scenario.sid}"])`, { timeout: 60_000 });
    const title = page.locator('[data-testid="chat-tabs"] .tab.current .title');
    assert.equal(await title.innerText(), 'A working chat');

    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('Rework the parser to stream its input');
    await box.press('Enter');
    await page.locator('.entry[data-o] .bubble.agent', { hasText: 'I will rework it.' }).waitFor({ timeout: kTurn });
    await page.waitForFunction(
      () =>
        document.querySelector('[data-testid="chat-tabs"] .tab.current .title')?.textContent ===
        'Rework the parser to stream its input',
      null,
    );
    await shot(page, 'fork-titled');
    assert.deepEqual(problems, []);
  });
});

describe('a turn stopped with requests queued behind it', { skip }, () => {
  let scenario;
  let page;
  let problems = [];

  before(async () => {
    // The first answer never comes before the stop; the request sent after it gets its own.
    scenario = await startScenario({
      side: 'A working chat',
      steps: [{ text: 'Too late.', delay_ms: 120_000 }],
      rules: [{ contains: 'queued one', main: true, reply: { text: 'Both taken.' } }],
    });
    ({ page, problems } = await openHubHome(browser, pageUrl(scenario.lumo, 'hub')));
    await openChatInHub(page, scenario.project, scenario.sid);
  });

  after(async () => {
    await page?.close();
    await scenario?.stop();
  });

  test('hands them back into the box before the draft, with their pictures, to be sent again', async () => {
    const box = page.getByRole('textbox', { name: 'Message' });
    const composer = page.getByTestId('composer');
    await box.fill('Start the long work');
    await box.press('Enter');
    await composer.getByRole('button', { name: 'Stop' }).waitFor({ timeout: kTurn });
    await box.fill('queued one');
    await box.press('Tab');
    await box.evaluate((el, data) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], 'shot.png', { type: 'image/png' }));
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
    }, kPng);
    await composer.locator('[data-testid="attachment"]').waitFor();
    await box.fill('queued two');
    await box.press('Tab');
    const queued = composer.locator('.queued-text');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="composer"] .queued-text').length === 2);
    assert.deepEqual(await queued.allInnerTexts(), ['queued one', 'queued two']);
    await box.fill('and my draft');

    await composer.getByRole('button', { name: 'Stop' }).click();
    await composer.locator('button[title="Send"]').waitFor({ timeout: kTurn });
    await page.waitForFunction(
      () => document.querySelector('[data-testid="composer"] textarea')?.value.startsWith('queued one'),
      null,
      { timeout: kTurn },
    );
    assert.equal(await box.inputValue(), 'queued one\n\nqueued two\n\nand my draft');
    assert.equal(await queued.count(), 0);
    const [picture] = readdirSync(path.join(scenario.project, '.lumo-uploads', 'pasted'));
    assert.equal(await composer.locator('[data-testid="attachment"] .thumb').getAttribute('title'), `Preview ${picture}`);
    await shot(page, 'stopped-queue-back');

    await box.press('Enter');
    await page.locator('.entry[data-o] .bubble.agent', { hasText: 'Both taken.' }).waitFor({ timeout: kTurn });
    const sent = JSON.stringify(scenario.model.turnBodies().at(-1).messages.at(-1));
    for (const words of ['queued one', 'queued two', 'and my draft', picture]) assert.ok(sent.includes(words), words);
    assert.deepEqual(problems, []);
  });
});

describe('a turn that fails', { skip }, () => {
  let scenario;
  let page;
  let problems = [];

  before(async () => {
    scenario = await startScenario({
      side: 'A working chat',
      steps: [{ error: { status: 401, type: 'authentication_error', message: 'invalid x-api-key' } }],
    });
    ({ page, problems } = await openHubHome(browser, pageUrl(scenario.lumo, 'hub')));
    await openChatInHub(page, scenario.project, scenario.sid);
  });

  after(async () => {
    await page?.close();
    await scenario?.stop();
  });

  test('shows its error once, in the chat, and keeps the request there instead of putting it back', async () => {
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('Try the broken key');
    await box.press('Enter');
    const outcome = page.locator('.entry', { hasText: 'Sign-in needed' });
    await outcome.waitFor({ timeout: kTurn });
    // The send has settled once the button no longer offers to send into a running turn and the
    // request shows as written.
    await page.locator('[data-testid="composer"] button[title="Send"]').waitFor({ timeout: kTurn });
    await page.locator('.entry.pending').waitFor({ state: 'detached' });
    assert.equal(await page.locator('.entry', { hasText: 'Invalid API key' }).count(), 1, 'the error shows once');
    assert.equal(await page.locator('.notices .notice').count(), 0, 'no toast repeats what the chat shows');
    assert.equal(await page.locator('.entry[data-o] .bubble.user', { hasText: 'Try the broken key' }).count(), 1);
    assert.equal(await box.inputValue(), '');
    await shot(page, 'failed-turn');
    assert.deepEqual(problems, []);
  });
});

describe('a turn whose model API is down for a while', { skip }, () => {
  let scenario;
  let page;
  let problems = [];

  before(async () => {
    // The first three model requests each take a while and are refused as overloaded; Claude Code
    // tries again after each (up to four times), and the fourth is answered.
    scenario = await startScenario(
      {
        side: 'A working chat',
        steps: [
          {
            error: { status: 529, type: 'overloaded_error', message: 'Overloaded', times: 3, delay_ms: 1500 },
            text: 'Back again.',
          },
        ],
      },
      {},
      { CLAUDE_CODE_MAX_RETRIES: '4' },
    );
    ({ page, problems } = await openHubHome(browser, pageUrl(scenario.lumo, 'hub')));
    await openChatInHub(page, scenario.project, scenario.sid);
  });

  after(async () => {
    await page?.close();
    await scenario?.stop();
  });

  test('the chat says how long the agent has worked and that it retries the model, until the reply comes', async () => {
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('Are you there?');
    await box.press('Enter');
    const waiting = page.getByTestId('waiting');
    await waiting
      .locator('.retry', { hasText: /^The model API is overloaded \(529\) — Claude Code tries again \([123] of 4\)$/ })
      .waitFor({ timeout: kTurn });
    assert.match(await waiting.locator('.waited').innerText(), /^Working… \d+s$/);
    await shot(page, 'model-api-retries');
    await page.locator('.entry[data-o] .bubble.agent', { hasText: 'Back again.' }).waitFor({ timeout: kTurn });
    await waiting.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  });
});

describe('"Implement this plan" pressed twice while the box holds a draft', { skip }, () => {
  let scenario;

  before(async () => {
    scenario = await startScenario(
      { side: 'A working chat', steps: [{ text: 'Going ahead with it.', delay_ms: 1500 }] },
      // The chat's plan began before its last reply: that reply offers the plan's implementation.
      { permission_mode: 'plan', plan_since: Date.now() - 120_000 },
    );
  });

  after(async () => {
    await scenario?.stop();
  });

  test('sends "Go ahead with the plan." once and leaves the draft in the box', async () => {
    const sends = [];
    const { page, problems } = await openHubHome(browser, pageUrl(scenario.lumo, 'hub'));
    page.on('websocket', (socket) =>
      socket.on('framesent', ({ payload }) => {
        const frame = JSON.parse(String(payload));
        if (frame.cmd === 'chat_send') sends.push(frame.args.text);
      }),
    );
    try {
      // The chat opens by a reload, which the socket's watch sees from its start.
      await openChatInHub(page, scenario.project, scenario.sid);
      const box = page.getByRole('textbox', { name: 'Message' });
      await box.fill('A thought for later');
      await page.getByRole('button', { name: 'Implement this plan' }).dblclick();
      await page.locator('.entry[data-o] .bubble.agent', { hasText: 'Going ahead with it.' }).waitFor({ timeout: kTurn });
      assert.deepEqual(sends, ['Go ahead with the plan.']);
      assert.equal(await box.inputValue(), 'A thought for later');
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });
});
