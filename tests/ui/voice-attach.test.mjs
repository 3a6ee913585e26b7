// End-to-end test of the files in a chat's message box going with a spoken request, against
// `lumo --headless` signed in to the fake of Lumo's server, whose live voice relay plays the voice
// model, in headless Chromium, with the real Claude Code offline against the fake model server: a
// folder attached in the box reaches the agent's turn that the voice's request starts, and leaves
// the box once the request took it.

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { startFakeBackend, waitFor } from './fakeBackend.mjs';
import { invoke, makeGitProject, openChatInHub, openHubHome, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { endEach, launchBrowser, pageUrl, startLumo, waitShowing, within } from './lumo.mjs';

const skip = haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)';
const kRefreshToken = 'rt-voice-attach-0001';
const kAccount = { email: 'ada@example.com', provider: 'github', id: 'u-1' };

let browser;
let folder;
let fake;
let model;
let project;
let lumo;
const sid = randomUUID();

before(async () => {
  if (skip) return;
  browser = await launchBrowser();
  folder = mkdtempSync(path.join(os.tmpdir(), 'lumo-voice-attach-'));
  model = await startFakeModel({ side: 'Notes chat', steps: [{ text: 'The plan has two steps.' }] });
  project = makeGitProject();
  mkdirSync(path.join(project, 'docs'));
  writeFileSync(path.join(project, 'docs', 'plan.md'), '# Plan\n1. Write it.\n2. Ship it.\n');
  fake = await startFakeBackend(folder, {
    routes: {
      'POST /v1/auth/refresh': [
        { json: { refresh_token: kRefreshToken, access_token: 'at-voice-attach-1', expires_in: 3600, user: kAccount } },
      ],
      'GET /v1/me': [{ json: { email: kAccount.email } }],
    },
    // The voice model answers its tool call's result and the agent's news by ending its turn.
    live: {
      sessions: [{ on_tool_response: [[{ turn_complete: true }]], on_text: [[{ turn_complete: true }]] }],
    },
  });
  const start = Date.now() - 60_000;
  lumo = await startLumo({
    signedIn: kRefreshToken,
    // No sound server: the voice talks to the relay all the same.
    env: { ...model.env, LUMO_API_BASE: fake.base, PULSE_SERVER: 'unix:/nonexistent' },
    prepare: (home) => {
      writeSettingsFile(home, { onboarded: true, lumo_account: kAccount });
      writeChatOnDisk(home, project, {
        sid,
        title: 'Notes chat',
        entries: [
          { kind: 'user', ts: start, text: 'Hello there' },
          { kind: 'agent', ts: start + 1000, text: 'Hi, what shall we do?' },
        ],
      });
    },
  });
});

after(() =>
  endEach(
    () => browser && within('closing the browser', browser.close()),
    () => lumo?.stop(),
    () => fake?.stop(),
    () => model?.stop(),
    ...[project, folder].map((made) => () => made && rmSync(made, { recursive: true, force: true })),
  ),
);

/** The relay's record as a failure tells it: each connection's chat, state, messages and frames. */
async function relaySeen() {
  const { upgrades, connections } = await fake.live();
  return {
    upgrades: upgrades.map((u) => u.status),
    connections: connections.map((c) => ({
      conn: c.query.conn,
      open: c.open,
      closed: c.closed,
      messages: c.messages.map((m) => m.kind),
      sent: c.sent,
      errors: c.errors,
    })),
  };
}

test("a folder attached in the chat's box goes with the voice's request to the agent's turn", { skip }, async () => {
  const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
  await openChatInHub(page, project, sid);

  // The folder, attached by its typed path (no desktop window, so no system dialog).
  const composer = page.getByTestId('composer');
  await composer.getByRole('button', { name: 'Attach files or a folder' }).click();
  await page.getByRole('menuitem', { name: 'Folder…' }).click();
  const ask = page.getByRole('dialog', { name: 'Choose a folder' });
  const docs = path.join(project, 'docs');
  await ask.getByLabel('Folder path').fill(docs);
  await ask.getByRole('button', { name: 'Open' }).click();
  const chip = composer.locator(`[data-testid="attachment"][title="${docs}"]`);
  await chip.waitFor();
  // The box hands its files to the voice (the core keeps them for the chat's next spoken request):
  // only once the core has them can the request take them.
  await waitFor("the core to keep the box's folder for the voice", () =>
    /^\[shell\] hub voice_attach_set #\d+: ok$/m.test(lumo.stderr()),
  );

  // The chat's voice comes up (the notch bar starts it); the voice model asks the agent for
  // something once the relay has answered the voice's set-up, as the model does.
  const notch = await within('opening the notch bar page', browser.context.newPage());
  await notch.goto(pageUrl(lumo, 'main'));
  const started = await invoke(notch, 'gemini_start', { folder: project, device: null });
  assert.ok(started.ok, started.error);
  const socket = await waitFor(
    "the chat's voice connected and set up",
    async () => {
      const { connections } = await fake.live();
      return connections.findLast((c) => c.query.conn === sid && c.open && c.sent.includes('setupComplete'));
    },
    { seen: relaySeen },
  );
  await fake.liveSend(socket.index, [
    { tool_call: { name: 'send_claude', args: { instruction: 'Summarise the plan in docs.' }, id: 'call-1' } },
  ]);

  // The agent's turn is told of the folder, copied into the chat's uploads; the box lets go of it.
  const body = await waitFor(
    "the agent's turn with the folder",
    () => model.turnBodies().map((b) => JSON.stringify(b)).find((b) => b.includes('Summarise the plan in docs.')),
    { timeoutMs: 90_000, seen: async () => ({ relay: await relaySeen(), modelRequests: model.requests().length }) },
  );
  // (The body is long: only what is looked for is shown.)
  assert.ok(body.includes('[Attached files/folders — Read each path]'), 'the task names no attached files');
  assert.ok(/\.lumo-uploads\/\d+-\d+-docs/.test(body), 'the task names no copy of the folder in the uploads');
  await waitShowing(chip, async () => JSON.stringify(await relaySeen()), { state: 'detached' });
  await within('closing the notch bar page', notch.close());
  await within("closing the hub's page", page.close());
  assert.deepEqual(problems, []);
});
