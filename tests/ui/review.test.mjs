// End-to-end tests of the Review window against `lumo --headless` in headless Chromium: a request
// that waited in the Review window when Lumo ended comes back at the next start (the main window's
// restore brings it), and the user edits and approves it, which sends it to its chat's real Claude
// Code (offline, against the fake model server), or cancels it, which sends nothing. Screenshots
// go to LUMO_UI_SCREENSHOTS (or build/).

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { greetingEntries, makeGitProject, openChatInHub, openHubHome, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');
const skip = haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)';

let browser;

before(async () => {
  if (!skip) browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function shot(page, name) {
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, `review-${name}.png`) });
}

/**
 * Lumo started with a chat, a finished onboarding and a request saved in the Review window for
 * that chat, as the voice's delivery leaves it.
 */
async function startWithSavedReview(env) {
  const project = makeGitProject();
  const sid = randomUUID();
  const lumo = await startLumo({
    env,
    prepare: (home) => {
      writeChatOnDisk(home, project, { sid, title: 'Docs chat', entries: greetingEntries('Hi.') });
      writeSettingsFile(home, { onboarded: true });
      const data = path.join(home, '.lumo');
      const review = {
        instruction: 'Summarise the README',
        folder: project,
        destination: {
          target: { sid, project: path.basename(project), workspace: 'root', title: 'Docs chat', agent: 'claude' },
          routed: false,
          router: false,
          candidates: [],
        },
        may_join: true,
        convo: ['you: could you summarise the readme?'],
        shots: [],
        attach: [],
      };
      writeFileSync(path.join(data, 'pending-review.json'), JSON.stringify(review));
    },
  });
  // The main window's page restores the last state at load, the saved review with it.
  const main = await browser.context.newPage();
  await main.goto(pageUrl(lumo, 'main'));
  const review = await browser.context.newPage();
  const problems = [];
  review.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await review.setViewportSize({ width: 600, height: 540 });
  await review.goto(pageUrl(lumo, 'review'));
  return { project, sid, lumo, main, review, problems, pending: path.join(lumo.home, '.lumo', 'pending-review.json') };
}

describe('a request saved in the Review window', { skip }, () => {
  let model;
  let run;

  before(async () => {
    model = await startFakeModel({ side: 'Docs chat', steps: [{ text: 'The README names the demo.' }] });
    run = await startWithSavedReview(model.env);
  });

  after(async () => {
    await run?.lumo.stop();
    await model?.stop();
    if (run) rmSync(run.project, { recursive: true, force: true });
  });

  test('comes back at start; an edit is approved with Ctrl+Enter and goes to its chat', async () => {
    const { review } = run;
    const text = review.getByRole('textbox', { name: 'Request' });
    await text.waitFor();
    assert.equal(await text.inputValue(), 'Summarise the README');
    await review.getByText('Docs chat').waitFor();
    await review.getByText(`${path.basename(run.project)} · root · Claude Code`).waitFor();
    await review.getByRole('button', { name: 'Includes: 1 line of conversation' }).click();
    await review.getByText('you: could you summarise the readme?').waitFor();
    assert.equal(await review.locator('footer .hint').innerText(), 'Ctrl+Enter to approve · esc to cancel');
    await shot(review, 'restored');

    await text.fill('Summarise the README in one line');
    assert.equal(await review.locator('footer .hint').innerText(), 'Edited — your version is sent as the request.');
    await text.press('Control+Enter');
    await review.getByTestId('no-review').waitFor();
    assert.ok(!existsSync(run.pending), 'the saved review is gone once approved');

    // The chat's agent got the edited request, marked as sent after a restart.
    const hub = (await openHubHome(browser, pageUrl(run.lumo, 'hub'))).page;
    await openChatInHub(hub, run.project, run.sid);
    await hub.locator('.entry[data-o] .bubble.agent', { hasText: 'The README names the demo.' }).waitFor({ timeout: 90_000 });
    const sent = JSON.stringify(model.turnBodies());
    assert.match(sent, /Summarise the README in one line/);
    assert.match(sent, /Sent after Lumo reopened/);
    await shot(hub, 'approved-sent');
    assert.deepEqual(run.problems, []);
  });
});

describe('a request saved in the Review window and cancelled', { skip }, () => {
  let model;
  let run;

  before(async () => {
    model = await startFakeModel({ side: 'Docs chat', steps: [{ text: 'Should not run.' }] });
    run = await startWithSavedReview(model.env);
  });

  after(async () => {
    await run?.lumo.stop();
    await model?.stop();
    if (run) rmSync(run.project, { recursive: true, force: true });
  });

  test('Escape cancels it: nothing is sent and the saved request is gone', async () => {
    const { review } = run;
    await review.getByRole('textbox', { name: 'Request' }).waitFor();
    const approve = review.getByRole('button', { name: 'Approve & send' });
    await review.getByRole('textbox', { name: 'Request' }).fill('   ');
    assert.equal(await approve.isDisabled(), true, 'a blank request cannot be approved');
    await review.keyboard.press('Escape');
    await review.getByTestId('no-review').waitFor();
    assert.ok(!existsSync(run.pending));
    // The decision is taken by the time the page reads again: the chat got nothing and does not work.
    const hub = (await openHubHome(browser, pageUrl(run.lumo, 'hub'))).page;
    await openChatInHub(hub, run.project, run.sid);
    await hub.locator('.entry[data-o] .bubble.agent', { hasText: 'Hi.' }).waitFor();
    assert.equal(await hub.locator('.entry .bubble.user').count(), 1);
    assert.equal(await hub.getByText('Working…').count(), 0);
    assert.deepEqual(model.turnBodies(), []);
    assert.deepEqual(run.problems, []);
  });
});
