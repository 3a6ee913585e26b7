// End-to-end tests of the tasks board and the progress panel against `lumo --headless` in headless
// Chromium: a project with a chat whose turn ended with open steps, its task list written by the
// helper's real lumo_tasks. The board shows the chat under its project as stopped with its steps,
// and follows the list as the agent's helper moves it on; the progress panel shows the same chat
// with what it is at, and the board's header opens and hides it. Screenshots go
// to LUMO_UI_SCREENSHOTS (or build/).

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  greetingEntries,
  makeGitProject,
  projectDataKey,
  writeChatOnDisk,
  writeSettingsFile,
} from "./hubFixtures.mjs";
import { launchBrowser, pageUrl, repoRoot, startLumo } from "./lumo.mjs";

const screenshots =
  process.env.LUMO_UI_SCREENSHOTS ??
  path.join(repoRoot, "build/ui-screenshots");
const kTasksTool = path.join(repoRoot, "src/harness/agent-files/lumo_tasks.py");

async function shot(page, name) {
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, `board-${name}.png`) });
}

/** Runs the helper's task tool for the chat, as its agent does. */
function tasksTool(home, project, sid, ...args) {
  const dir = path.join(
    home,
    ".lumo",
    "projects",
    projectDataKey(project),
    "sessions",
    sid,
  );
  execFileSync("python3", [kTasksTool, ...args], {
    env: { ...process.env, HOME: home, LUMO_SESSION_DIR: dir },
  });
}

/** Asks the core from inside a page, through the page's own bridge. */
function invokeIn(page, cmd, args = {}) {
  return page.evaluate(
    async ({ cmd, args }) => {
      const bridge = await import(
        new URL("assets/bridge.js", location.href).href
      );
      return bridge.invokeCommand(cmd, args);
    },
    { cmd, args },
  );
}

/** Polls `ready` until it holds; fails after 20 s naming what was awaited. */
async function waitFor(ready, what) {
  const deadline = Date.now() + 20_000;
  while (!(await ready())) {
    if (Date.now() > deadline) assert.fail(`${what} never came`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe("the tasks board and the progress panel", () => {
  let browser;
  let lumo;
  let project;
  const sid = randomUUID();
  const problems = [];

  before(async () => {
    browser = await launchBrowser();
    project = makeGitProject();
    lumo = await startLumo({
      prepare: (home) => {
        writeSettingsFile(home, {
          onboarded: true,
          recent_projects: [{ folder: project, name: "shop" }],
        });
        writeChatOnDisk(home, project, {
          sid,
          title: "Fix the login form",
          entries: greetingEntries("On it."),
          record: { status: "idle" },
        });
        tasksTool(
          home,
          project,
          sid,
          "plan",
          "Read the code",
          "Fix the bug",
          "Run the tests",
        );
        tasksTool(home, project, sid, "start", "1");
      },
    });
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
  });

  test("the board lists the stopped chat with its steps and follows its task list", async () => {
    const page = await browser.context.newPage();
    page.on("pageerror", (error) =>
      problems.push(`page error: ${error.message}`),
    );
    await page.setViewportSize({ width: 340, height: 600 });
    await page.goto(pageUrl(lumo, "board"));
    // The window is open in the core, so the board's reloads run.
    await invokeIn(page, "open_aux_window", { kind: "board" });

    const row = page.locator(`.row[data-sid="${sid}"]`);
    await row.waitFor();
    const group = page.locator(`section.group[data-folder="${project}"]`);
    assert.equal(
      (await group.locator(".project").textContent()).trim(),
      "shop",
    );
    assert.equal(
      (await group.locator(".summary").textContent()).trim(),
      "1 stopped",
    );
    assert.equal(await row.getAttribute("data-state"), "stopped");
    assert.equal(
      (await row.locator(".title").textContent()).trim(),
      "Fix the login form",
    );
    assert.match(
      await row.locator(".step-line").textContent(),
      /^3 not done · stopped (now|1 min ago)$/,
    );
    assert.match(await row.locator(".steps").textContent(), /0 of 3/);

    await row.locator(".steps").click();
    const titles = () => row.locator(".tasks li").allTextContents();
    assert.deepEqual(
      (await titles()).map((t) => t.trim()),
      ["Read the code", "Fix the bug", "Run the tests"],
    );
    await shot(page, "working");

    // The agent moves on: the store sees tasks.json change and the board reloads.
    tasksTool(lumo.home, project, sid, "done", "1");
    tasksTool(lumo.home, project, sid, "start", "2");
    await page.waitForFunction(
      (sid) =>
        document
          .querySelector(`.row[data-sid="${sid}"] .step-line`)
          ?.textContent?.startsWith("2 not done"),
      sid,
      { timeout: 20_000 },
    );
    assert.match(await row.locator(".steps").textContent(), /1 of 3/);
    await shot(page, "moved-on");
    assert.deepEqual(problems, []);
  });

  test("the board's progress control opens the progress panel and hides it again", async () => {
    const page = await browser.context.newPage();
    page.on("pageerror", (error) =>
      problems.push(`page error: ${error.message}`),
    );
    await page.setViewportSize({ width: 340, height: 600 });
    await page.goto(pageUrl(lumo, "board"));
    const control = page.getByRole("button", { name: "Progress panel" });
    await control.click();
    // The core made the panel's window: its page asks about its own window.
    const windows = async () => invokeIn(page, "plugin:window|get_all_windows");
    await waitFor(async () => (await windows()).includes("progress"), "the progress window");
    const panel = await browser.context.newPage();
    await panel.goto(pageUrl(lumo, "progress"));
    const shown = () => invokeIn(panel, "plugin:window|is_visible");
    assert.equal(await shown(), true);
    // The panel toggles: the same control hides it.
    await control.click();
    await waitFor(async () => (await shown()) === false, "the progress window hidden");
    await panel.close();
    await page.close();
    assert.deepEqual(problems, []);
  });

  test("the progress panel shows the chat, what it is at and its count", async () => {
    const page = await browser.context.newPage();
    page.on("pageerror", (error) =>
      problems.push(`page error: ${error.message}`),
    );
    await page.setViewportSize({ width: 300, height: 320 });
    await page.goto(pageUrl(lumo, "progress"));
    const chat = page.locator(`.chat[data-sid="${sid}"]`);
    await chat.waitFor();
    assert.equal(
      (await page.locator(".group .project").first().textContent()).trim(),
      "shop",
    );
    assert.equal(
      (await chat.locator(".doing").textContent()).trim(),
      "Fix the bug",
    );
    assert.equal((await chat.locator(".side").textContent()).trim(), "1/3");
    await chat.locator(".row").click();
    assert.match(
      await chat.locator(".details .line").textContent(),
      /^Fix the login form · Claude · /,
    );
    await shot(page, "progress");
    assert.deepEqual(problems, []);
  });
});
