// End-to-end test of a loop set up from the chat's message box against `lumo --headless` in
// headless Chromium, with the real Claude Code offline against the fake model server. "/loop" is
// Lumo's own command: the box offers it, and typing it starts the chat's loop in the core (never
// the agent's own "/loop"), whose first run the real agent answers at once; "/loop stop" ends it,
// and what the core refuses is noted in the chat.

import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { haveClaude, startFakeModel } from "./agentFixtures.mjs";
import { waitFor } from "./fakeBackend.mjs";
import {
  makeGitProject,
  openChatInHub,
  openHubHome,
  writeChatOnDisk,
  writeSettingsFile,
} from "./hubFixtures.mjs";
import { launchBrowser, pageUrl, startLumo } from "./lumo.mjs";

const kTurn = 90_000;
const kSid = "3f0c5a52-7d1e-4b8a-9c61-2f4e8d0b7a15";
const skipAgent = haveClaude()
  ? false
  : "the pinned Claude Code is not installed (scripts/setup)";

describe("a loop typed into the chat", { skip: skipAgent }, () => {
  let browser;
  let model;
  let lumo;
  let folder;
  let page;
  let problems = [];

  const loops = () => {
    const file = path.join(lumo.home, ".lumo", "loops.json");
    return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : [];
  };

  before(async () => {
    browser = await launchBrowser();
    model = await startFakeModel({
      side: "Deploy check",
      steps: [{ text: "The deploy is green." }],
    });
    folder = makeGitProject();
    lumo = await startLumo({
      env: model.env,
      prepare: (home) => {
        writeSettingsFile(home, {
          onboarded: true,
          recent_projects: [{ folder, name: "shop" }],
        });
        writeChatOnDisk(home, folder, {
          sid: kSid,
          title: "Deploy watch",
          entries: [
            { kind: "user", ts: Date.now() - 60_000, text: "Hello" },
            { kind: "agent", ts: Date.now() - 58_000, text: "Hi there" },
          ],
        });
      },
    });
    ({ page, problems } = await openHubHome(browser, pageUrl(lumo, "hub")));
    await openChatInHub(page, folder, kSid);
    await page.getByText("Hi there").waitFor();
  });

  after(async () => {
    await page?.close();
    await browser?.close();
    await lumo?.stop();
    await model?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test("starts in the core, runs at once with the agent, and stops; refusals are noted", async () => {
    const box = page.getByRole("textbox", { name: "Message" });
    await box.pressSequentially("/lo");
    await page
      .getByTestId("slash-menu")
      .getByRole("option", { name: /\/loop/ })
      .waitFor();
    await box.press("Escape");

    await box.fill("/loop 5m check the deploy");
    await box.press("Enter");
    await page.getByText("Repeats every 5 min: “check the deploy”.").waitFor();
    const [loop] = loops();
    assert.equal(loop.sid, kSid);
    assert.equal(loop.prompt, "check the deploy");
    assert.equal(loop.every_ms, 300_000);
    assert.equal(loop.by, "you");

    // The first run is now: the agent gets the prompt as Lumo's loop run, not the typed command.
    // The saved entry (the live row of the turn shows the same words until the turn ends).
    await page
      .locator(".entry[data-o] .bubble.agent", {
        hasText: "The deploy is green.",
      })
      .waitFor({ timeout: kTurn });
    await waitFor(
      "the loop to count its first run",
      () => loops()[0]?.runs === 1,
      { timeoutMs: kTurn, seen: loops },
    );
    const asked = model
      .turnBodies()
      .map((body) => JSON.stringify(body.messages));
    assert.ok(
      asked.some(
        (m) =>
          m.includes("Lumo loop — run 1") && m.includes("check the deploy"),
      ),
      "the run reached the agent",
    );
    assert.ok(
      !asked.some((m) => m.includes("/loop 5m check the deploy")),
      "the typed command never reached the agent",
    );
    await page
      .locator(
        'nav.sidebar .loop-mark[title="Repeats every 5 min: check the deploy"]',
      )
      .first()
      .waitFor();

    // The run's turn ends before the loop is stopped, so the stop finds the chat idle (the
    // composer's Stop goes; the loop bar's stays).
    await page
      .getByTestId("composer")
      .getByRole("button", { name: "Stop" })
      .waitFor({ state: "detached", timeout: kTurn });
    for (const [typed, shown] of [
      ["/loop stop", "Loop stopped after 1 run."],
      ["/loop off", "This chat has no loop to stop."],
      [
        "/loop 5 fortnights check",
        "“5” isn't an interval — use 1m, 10m, 2h or 1d",
      ],
    ]) {
      await box.fill(typed);
      await box.press("Enter");
      await page.getByText(shown).first().waitFor();
    }
    assert.deepEqual(loops(), []);
    await page.locator("nav.sidebar .loop-mark").waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
  });
});
