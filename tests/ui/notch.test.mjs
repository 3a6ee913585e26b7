// End-to-end tests of the notch bar (label `main`) and the speech bubble (label `bubble`) against
// `lumo --headless` in headless Chromium: the address Lumo prints shows the bar with the voice's
// and the agents' state and a way into the hub; the bar keeps the core's pointer hook fed (areas,
// heartbeat), opens its drawer on hover and answers the hook's clicks; an agent's real turn (the
// pinned Claude Code against the fake model server) shows as an agent at work. States the core
// can't make headless (the voice speaking, a chat waiting for the user, the bubble's content) are
// sent as the core's own events through the page's bridge. Screenshots of each state go to
// LUMO_UI_SCREENSHOTS (or build/).

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { waitFor } from './fakeBackend.mjs';
import { greetingEntries, makeGitProject, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');
const kBridge = 'assets/bridge.js';
const kTurn = 90_000;

let model;
let project;
let sid;
let lumo;
let browser;

before(async () => {
  // The agent's first answer takes a while, so that the bar shows it at work.
  model = await startFakeModel({
    side: 'A working chat',
    steps: [{ text: 'All done.', delay_ms: 4000 }],
  });
  project = makeGitProject();
  sid = randomUUID();
  lumo = await startLumo({
    env: model.env,
    prepare(home) {
      writeSettingsFile(home, { onboarded: true, notch_shape: 'notch', recent_projects: [{ folder: project, name: path.basename(project) }] });
      writeChatOnDisk(home, project, { sid, title: 'A working chat', entries: greetingEntries('Hi, what shall we do?') });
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

/** The view a label shows: every label no view is named after shows the notch bar. */
function viewOf(label) {
  return ['hub', 'bubble', 'board', 'progress', 'ask', 'review', 'quit', 'onboarding'].includes(label) ? label : 'notch';
}

/** Opens a window's page at a size; `problems` gathers its page errors and console errors. */
async function openPage(label, size = { width: 320, height: 240 }) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  await page.setViewportSize(size);
  await page.goto(pageUrl(lumo, label));
  await page.waitForSelector(`main[data-view="${viewOf(label)}"]`);
  return { page, problems };
}

/** Sends an event to every window through the page's bridge, as the core sends its own. */
function emit(page, event, payload) {
  return page.evaluate(
    async ({ kBridge, event, payload }) => (await import(new URL(kBridge, location.href).href)).emit(event, payload),
    { kBridge, event, payload },
  );
}

function invoke(page, cmd, args) {
  return page.evaluate(
    async ({ kBridge, cmd, args }) => (await import(new URL(kBridge, location.href).href)).invokeCommand(cmd, args),
    { kBridge, cmd, args },
  );
}

async function shot(page, name) {
  mkdirSync(screenshots, { recursive: true });
  const file = path.join(screenshots, `${name}.png`);
  await page.screenshot({ path: file, animations: 'disabled' });
  return file;
}

/** How often the core was asked for `cmd` by the window `label` so far (the bridge's trace). */
function calls(label, cmd) {
  return lumo.stderr().split('\n').filter((line) => line.includes(`[shell] ${label} invoked ${cmd} #`)).length;
}

/**
 * Runs `run`, then closes the pages it opened: a browser lets a page open a tab only on the user's
 * own click, and what counts in these tests is the core's opener.
 */
async function closingPopups(run) {
  const popups = [];
  const onPage = (popup) => popups.push(popup);
  browser.context.on('page', onPage);
  try {
    await run();
  } finally {
    browser.context.off('page', onPage);
    for (const popup of popups) await popup.close();
  }
}

test('the address Lumo prints shows the notch bar, whose link opens the hub in a tab', async () => {
  const page = await browser.context.newPage();
  try {
    await page.goto(lumo.url);
    await page.waitForSelector('main[data-view="notch"] .card');
    assert.equal(new URL(page.url()).searchParams.get('token'), null);
    assert.match(await page.locator('main[data-view="notch"] .card').innerText(), /No agent is working/);
    const [hub] = await Promise.all([browser.context.waitForEvent('page'), page.getByRole('button', { name: 'Open the Hub' }).click()]);
    await hub.waitForSelector('main[data-view="hub"]');
    assert.equal(new URL(hub.url()).searchParams.get('label'), 'hub');
    await hub.close();
  } finally {
    await page.close();
  }
});

test('no page of Lumo is blank: every label shows what it is', async () => {
  // The board, the progress panel, the quit window and onboarding are views of their own; the
  // others not built yet say what they are and link to the hub.
  const ownViews = new Set(['board', 'progress', 'quit', 'onboarding']);
  for (const label of ['main', 'bubble', 'ask', 'review', 'board', 'progress', 'quit', 'onboarding', 'settings']) {
    const { page, problems } = await openPage(label, { width: 480, height: 320 });
    try {
      if (!ownViews.has(label))
        await page.waitForSelector(`main[data-view="${viewOf(label)}"] button:has-text("Open the Hub")`);
      const text = (await page.locator('main').innerText()).trim();
      assert.ok(text.length > (ownViews.has(label) ? 3 : 20), `${label} shows: ${JSON.stringify(text)}`);
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  }
});

test('a notch page loaded after the run restored its state shows the active chat, not "Choose a chat"', async () => {
  // The run's restore went to the first page; the chat is made active from the bar's menu.
  const first = await openPage('main');
  const second = { page: null, problems: [] };
  try {
    await invoke(first.page, 'notch_pick_chat', { sid });
    Object.assign(second, await openPage('main'));
    await second.page.locator('.card-label', { hasText: path.basename(project).slice(0, 10) }).waitFor();
    assert.deepEqual([...first.problems, ...second.problems], []);
  } finally {
    await second.page?.close();
    await first.page.close();
  }
});

describe('the notch bar', () => {
  let page;
  let problems;

  before(async () => {
    ({ page, problems } = await openPage('main'));
    // The project opens as the hub or the board opens it.
    await emit(page, 'lumo://open-project', { folder: project, quiet: true });
    await page.locator('.card-label', { hasText: path.basename(project).slice(0, 10) }).waitFor();
    // Headless, nobody is signed in: the voice says so; a click on the line takes the notice away.
    await page.locator('.card .said', { hasText: 'Sign in to use voice.' }).click();
    await page.locator('.card .said').waitFor({ state: 'detached' });
  });

  after(async () => {
    assert.deepEqual(problems, []);
    await page?.close();
  });

  test('reports its areas and its heartbeat to the core', async () => {
    const alive = calls('main', 'notch_win_alive');
    await waitFor('two heartbeats', () => calls('main', 'notch_win_alive') >= alive + 2);
    assert.ok(calls('main', 'notch_win_areas') >= 1);
    assert.ok(calls('main', 'notch_win_place') >= 1);
  });

  test('idle', async () => {
    assert.equal(await page.getByTestId('voice-word').innerText(), 'Voice off');
    assert.equal(await page.locator('main').getAttribute('data-wave'), 'idle');
    console.log(`screenshot: ${await shot(page, 'notch-idle')}`);
  });

  test('listening and speaking, told to the other windows as the wave', async () => {
    const other = await openPage('bubble');
    try {
      await other.page.evaluate(async (kBridge) => {
        const bridge = await import(new URL(kBridge, location.href).href);
        window.__waves = [];
        await bridge.listen('lumo://wave', (e) => window.__waves.push(e.payload));
      }, kBridge);
      for (const state of ['listening', 'speaking']) {
        await emit(page, 'lumo://voice-state', state);
        await page.waitForSelector(`main[data-wave="${state}"]`);
        assert.equal(await page.getByTestId('voice-word').innerText(), state === 'listening' ? 'Listening' : 'Speaking');
        assert.equal(await page.locator('.rest svg.wave').getAttribute('data-state'), state);
        console.log(`screenshot: ${await shot(page, `notch-${state}`)}`);
      }
      await waitFor('the waves', async () => (await other.page.evaluate(() => window.__waves.length)) >= 2);
      assert.deepEqual(await other.page.evaluate(() => window.__waves), ['listening', 'speaking']);
      await emit(page, 'lumo://voice-state', 'idle');
      await page.waitForSelector('main[data-wave="idle"]');
    } finally {
      await other.page.close();
    }
  });

  test('the line, the shape the bar has by default, glows in the voice’s colour', async () => {
    await emit(page, 'lumo://notch-shape', 'line');
    await page.waitForSelector('main[data-shape="line"]');
    await emit(page, 'lumo://voice-state', 'listening');
    await page.waitForSelector('.shape[data-aura="listening"]');
    console.log(`screenshot: ${await shot(page, 'notch-line-listening')}`);
    await emit(page, 'lumo://voice-state', 'idle');
    await emit(page, 'lumo://notch-shape', 'notch');
    await page.waitForSelector('main[data-shape="notch"][data-wave="idle"]');
  });

  test('an agent working: a real turn of Claude Code', { skip: haveClaude() ? false : 'the pinned Claude Code is not installed' }, async () => {
    // The user sends from the hub (the bar's page may not); the send answers when the turn is
    // over, and the bar shows the turn meanwhile.
    const hub = await openPage('hub', { width: 1280, height: 800 });
    await invoke(hub.page, 'session_open', { folder: project, sid });
    const sent = invoke(
      hub.page,
      'chat_send',
      { folder: project, text: 'Do the long work', paths: [] },
      { timeoutMs: 2 * kTurn },
    );
    await page.waitForSelector('main[data-agents="working"]', { timeout: kTurn });
    assert.equal(await page.getByTestId('agents-line').innerText(), '1 agent working');
    console.log(`screenshot: ${await shot(page, 'notch-working')}`);
    await sent;
    await hub.page.close();
    await page.waitForSelector('main[data-agents="none"]', { timeout: kTurn });
    assert.equal(await page.getByTestId('agents-line').innerText(), 'No agent is working');
  });

  test('attention: a chat waits for the user', async () => {
    await emit(page, 'lumo://attention', { fold: project, sid, need: true });
    await page.waitForSelector('main[data-agents="needs"]');
    assert.equal(await page.getByTestId('agents-line').innerText(), '1 chat needs you');
    assert.equal(await page.locator('.rest .agents-dot').getAttribute('data-look'), 'needs');
    console.log(`screenshot: ${await shot(page, 'notch-attention')}`);
    await emit(page, 'lumo://attention', { fold: project, sid, need: false });
    await page.waitForSelector('main[data-agents="none"]');
  });

  test('opens its drawer on hover, and its chats menu from the label', async () => {
    await page.mouse.move(150, 12);
    await page.waitForSelector('.shape.open .tools[aria-label="Lumo tools"]');
    const tools = await page.locator('.ntile').evaluateAll((tiles) => tiles.map((t) => t.dataset.tool));
    assert.deepEqual(tools, ['mute', 'silent', 'tasks', 'hub']);
    console.log(`screenshot: ${await shot(page, 'notch-drawer')}`);
    await page.locator('.head .label').click();
    await page.getByRole('menuitem', { name: 'New project…' }).waitFor();
    console.log(`screenshot: ${await shot(page, 'notch-menu')}`);
    await page.locator('.head .label').click();
    await page.getByRole('menu').waitFor({ state: 'detached' });
    await page.mouse.move(300, 230);
    await page.locator('.shape.drawn').waitFor({ state: 'detached' });
  });

  test('answers the pointer hook’s clicks: a press and release on the hub tile opens the hub', async () => {
    await closingPopups(async () => {
      await emit(page, 'notch://hover', true);
      await page.waitForSelector('.shape.open .ntile[data-tool="hub"]');
      const box = await page.locator('.ntile[data-tool="hub"]').boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      const opened = calls('main', 'open_aux_window');
      await emit(page, 'notch://input', { kind: 'down', button: 1, x, y, delta: 0 });
      await emit(page, 'notch://input', { kind: 'up', button: 1, x, y, delta: 0 });
      await waitFor('open_aux_window', () => calls('main', 'open_aux_window') === opened + 1);
      // A release away from the press clicks nothing.
      await emit(page, 'notch://input', { kind: 'down', button: 1, x, y, delta: 0 });
      await emit(page, 'notch://input', { kind: 'up', button: 1, x: 5, y: 200, delta: 0 });
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(calls('main', 'open_aux_window'), opened + 1);
      await emit(page, 'notch://hover', false);
      await page.locator('.shape.drawn').waitFor({ state: 'detached' });
    });
  });

  test('a press on a tile while the drawer still grows clicks that tile', async () => {
    // A loaded machine draws the drawer's growth late; here it takes a minute, so that the press
    // lands where the tile is going but not yet drawn.
    const slow = await page.addStyleTag({ content: '.shape, .drawer { transition-duration: 60s !important; }' });
    try {
      await closingPopups(async () => {
        await emit(page, 'notch://hover', true);
        await page.waitForSelector('.shape.open .ntile[data-tool="hub"]');
        const box = await page.locator('.ntile[data-tool="hub"]').boundingBox();
        const x = box.x + box.width / 2;
        const y = box.y + box.height / 2;
        const drawnThere = () => page.evaluate(({ x, y }) => !!document.elementFromPoint(x, y)?.closest('.ntile'), { x, y });
        assert.equal(await drawnThere(), false, 'the tile is not drawn at the press yet');
        const opened = calls('main', 'open_aux_window');
        await emit(page, 'notch://input', { kind: 'down', button: 1, x, y, delta: 0 });
        await emit(page, 'notch://input', { kind: 'up', button: 1, x, y, delta: 0 });
        await waitFor('open_aux_window', () => calls('main', 'open_aux_window') === opened + 1);
        assert.equal(await drawnThere(), true, 'the press ended the growth');
        await emit(page, 'notch://hover', false);
        await page.locator('.shape.drawn').waitFor({ state: 'detached' });
      });
    } finally {
      await slow.evaluate((style) => style.remove());
    }
  });
});

describe('the speech bubble', () => {
  let page;
  let problems;

  before(async () => {
    ({ page, problems } = await openPage('bubble', { width: 480, height: 160 }));
  });

  after(async () => {
    assert.deepEqual(problems, []);
    await page?.close();
  });

  test('shows what the voice says, tells the core its size, and reports hover and click', async () => {
    const [sized, hovered, clicked] = ['bubble_size', 'bubble_hover', 'bubble_click'].map((cmd) => calls('bubble', cmd));
    await emit(page, 'lumo://bubble', {
      turn: null,
      body: { kind: 'words', you: 'What changed in the shop?', lumo: 'Two files, both in the checkout.', chat: 'shop', hint: null, min: 222 },
    });
    const caption = page.locator('.caption');
    await caption.waitFor();
    assert.deepEqual(await caption.locator('.line').allInnerTexts(), ['shop · What changed in the shop?', 'Two files, both in the checkout.']);
    assert.equal(await caption.getAttribute('title'), 'Click to dismiss');
    await waitFor('bubble_size', () => calls('bubble', 'bubble_size') > sized);
    console.log(`screenshot: ${await shot(page, 'bubble-words')}`);

    const box = await caption.boundingBox();
    await page.mouse.move(box.x + 10, box.y + 10);
    await waitFor('bubble_hover', () => calls('bubble', 'bubble_hover') > hovered);
    // The core's pointer hook saw a click over the caption, and one beside it.
    await emit(page, 'lumo://bubble-click-at', { x: box.x + box.width + 20, y: box.y + 5 });
    await emit(page, 'lumo://bubble-click-at', { x: box.x + 5, y: box.y + 5 });
    await waitFor('bubble_click', () => calls('bubble', 'bubble_click') > clicked);
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(calls('bubble', 'bubble_click'), clicked + 1);
  });

  test('shows the voice turn with its countdown, which fades when the turn ends', async () => {
    await emit(page, 'lumo://bubble', {
      turn: { state: 'count', chat: 'shop', label: 'shop', until: Date.now() + 9000, total: 10_000 },
      body: { kind: 'notice', notice: 'Waiting for the internet…', min: 222 },
    });
    const row = page.getByTestId('bubble-turn');
    await row.waitFor();
    assert.equal(await row.locator('.turn-label.current').innerText(), 'wants to talk');
    assert.match(await row.locator('.seconds').innerText(), /^(9|8)$/);
    console.log(`screenshot: ${await shot(page, 'bubble-turn')}`);
    await emit(page, 'lumo://bubble', null);
    await row.waitFor({ state: 'detached' });
    await page.getByText('The speech bubble has nothing to say right now.').waitFor();
  });
});
