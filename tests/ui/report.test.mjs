// End-to-end test of the problem report form against the fake of Lumo's server: the form is
// opened from the sidebar, filled, given a dropped file and sent; the server's refusal shows as
// the form's alert, and the accepted report carries exactly the fields the form shows and that
// file. A path the user never added is refused by the core. "Report" on a chat's error card
// opens the form on that error, and the error goes out with the chat's agent and model, masked;
// the notch bar's menu opens it too.

import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { startFakeBackend, waitFor } from "./fakeBackend.mjs";
import {
  makeGitProject,
  openChatInHub,
  openHubHome,
  writeChatOnDisk,
  writeSettingsFile,
} from "./hubFixtures.mjs";
import { launchBrowser, pageUrl, startLumo } from "./lumo.mjs";

let browser;
let folder;
let fake;

before(async () => {
  browser = await launchBrowser();
  folder = mkdtempSync(path.join(os.tmpdir(), "lumo-report-test-"));
  fake = await startFakeBackend(folder, {
    routes: {
      "POST /v1/reports": [
        { status: 503, json: { message: "Reports are paused — try later." } },
        { json: { id: 4242 } },
        { json: { id: 4343 } },
        { json: { id: 4444 } },
      ],
    },
  });
});

after(async () => {
  await browser?.close();
  fake?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test("a report sends what the form shows and the dropped file, nothing else", async () => {
  const lumo = await startLumo({
    env: { LUMO_API_BASE: fake.base },
    prepare: (home) => writeSettingsFile(home, { onboarded: true }),
  });
  try {
    const attached = path.join(lumo.home, "steps.txt");
    writeFileSync(attached, "open, click, crash\n");
    writeFileSync(path.join(lumo.home, "private.txt"), "not for the report\n");

    const { page, problems } = await openHubHome(browser, pageUrl(lumo, "hub"));
    await page.getByRole("button", { name: "Report a problem" }).click();
    const form = page.getByRole("dialog", { name: "Report a problem" });
    await form.waitFor();
    // No window of Lumo's is on the screen to picture: the form says so where the picture would be.
    await form
      .getByText("Lumo can't take a picture of its window in a browser. Add a screenshot as a file instead.")
      .waitFor();

    await form
      .getByPlaceholder(
        "What happened, and what did you expect? The steps help us most.",
      )
      .fill("  The hub froze.  ");
    const send = form.getByRole("button", { name: "Send report" });
    await form
      .getByPlaceholder("Your email — so we can reply")
      .fill("ada@example");
    assert.equal(await send.isDisabled(), true);
    await form
      .getByPlaceholder("Your email — so we can reply")
      .fill("ada@example.com");
    await form.getByLabel(/Lumo's recent errors/).uncheck();

    // A drop of the file, as the desktop hands it to the page.
    await form.evaluate((node, uri) => {
      const data = new DataTransfer();
      data.setData("text/uri-list", uri);
      node.dispatchEvent(
        new DragEvent("drop", {
          dataTransfer: data,
          bubbles: true,
          cancelable: true,
        }),
      );
    }, `file://${attached}`);
    await form.getByText("steps.txt").waitFor();

    await form.getByRole("button", { name: "What's sent" }).click();
    const sent = form.getByRole("region", { name: "What's sent" });
    const shown = await sent.innerText();
    assert.match(shown, /Lumo 0\.4\.178/);
    assert.match(shown, /Voice: session · signed out/);
    assert.match(shown, /Files\s+steps\.txt/);
    assert.doesNotMatch(shown, /Lumo's recent errors/);

    await send.click();
    await form
      .getByRole("alert")
      .filter({ hasText: "Reports are paused — try later." })
      .waitFor();
    await send.click();
    await page
      .getByText("Thanks — we got your report (#4242). We'll reply by email.")
      .waitFor();
    await form.waitFor({ state: "detached" });

    const reports = await fake.requests("POST /v1/reports");
    assert.equal(reports.length, 2);
    assert.equal(reports[1].headers.Authorization, undefined);
    const body = JSON.parse(reports[1].body);
    const context = await page.evaluate(async () => {
      const bridge = await import(
        new URL("assets/bridge.js", location.href).href
      );
      return bridge.invokeCommand("report_context");
    });
    assert.deepEqual(Object.keys(body), [
      "kind",
      "description",
      "email",
      "source",
      "context",
      "error",
      "errors",
      "chat",
      "files",
    ]);
    assert.deepEqual(body, {
      kind: "problem",
      description: "The hub froze.",
      email: "ada@example.com",
      source: "sidebar",
      context,
      error: null,
      errors: null,
      chat: null,
      files: [
        {
          name: "steps.txt",
          mime: "text/plain",
          data: Buffer.from("open, click, crash\n").toString("base64"),
        },
      ],
    });
    // The form keeps the choice when it is made; its write may come after the report on a loaded
    // machine, so the test waits for it.
    const stored = () =>
      JSON.parse(
        readFileSync(path.join(lumo.home, ".lumo", "config.json"), "utf8"),
      ).report_include;
    await waitFor("the report's choices stored", () => stored() !== undefined, {
      seen: stored,
    });
    assert.deepEqual(stored(), { errors: false, chat: false });

    // The page can't make the core read a file the user never added.
    const refused = await page.evaluate(
      async (file) => {
        const bridge = await import(
          new URL("assets/bridge.js", location.href).href
        );
        try {
          await bridge.invokeCommand("report_send", {
            form: { description: "x", files: [file] },
          });
          return "sent";
        } catch (error) {
          return error.message;
        }
      },
      path.join(lumo.home, "private.txt"),
    );
    assert.equal(
      refused,
      "private.txt wasn't added to this report — add it again.",
    );
    assert.equal((await fake.requests("POST /v1/reports")).length, 2);
    assert.deepEqual(problems, []);
  } finally {
    await lumo.stop();
  }
});

test("Report on a chat's error card sends that error with the chat's agent; the notch's menu opens a report", async () => {
  const project = makeGitProject();
  const start = Date.now() - 60_000;
  const lumo = await startLumo({
    env: { LUMO_API_BASE: fake.base },
    prepare: (home) => {
      writeSettingsFile(home, { onboarded: true });
      writeChatOnDisk(home, project, {
        sid: "chat-failed",
        title: "A failed turn",
        record: { model: "opus" },
        entries: [
          { kind: "user", ts: start, text: "Build it" },
          {
            kind: "error",
            ts: start + 1000,
            text: "Tool crashed with api_key=abc123def456",
          },
        ],
      });
    },
  });
  try {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, "hub"));
    await openChatInHub(page, project, "chat-failed");
    const card = page.locator(".error-card");
    await card.getByText("The agent hit an error").waitFor();
    await card.getByRole("button", { name: "Report" }).click();

    const form = page.getByRole("dialog", { name: "Report a problem" });
    const seed = form.getByRole("group", { name: "The error" });
    await seed.getByText("Tool crashed with api_key=abc123def456").waitFor();
    assert.match(
      await seed.innerText(),
      /The agent hit an error · Claude Code.* · opus/,
    );
    await form.getByRole("button", { name: "What's sent" }).click();
    const sent = await form
      .getByRole("region", { name: "What's sent" })
      .innerText();
    assert.match(sent, /The error\s+Tool crashed with api_key=••••/);

    await form
      .getByPlaceholder(
        "What happened, and what did you expect? The steps help us most.",
      )
      .fill("It stopped halfway.");
    await form
      .getByPlaceholder("Your email — so we can reply")
      .fill("ada@example.com");
    await form.getByRole("button", { name: "Send report" }).click();
    await page
      .getByText("Thanks — we got your report (#4343). We'll reply by email.")
      .waitFor();

    const reports = await fake.requests("POST /v1/reports");
    const body = JSON.parse(reports.at(-1).body);
    assert.equal(body.source, "error");
    assert.deepEqual(
      {
        title: body.error.title,
        text: body.error.text,
        agent: body.error.agent,
        model: body.error.model,
      },
      {
        title: "The agent hit an error",
        text: "Tool crashed with api_key=••••",
        agent: "Claude Code",
        model: "opus",
      },
    );

    // The notch bar's "Report a problem…", picked on the bar's own page, brings the hub forward
    // on a new report.
    const bar = await browser.context.newPage();
    await bar.goto(pageUrl(lumo, "main"));
    await bar.evaluate(async () => {
      const bridge = await import(
        new URL("assets/bridge.js", location.href).href
      );
      await bridge.invokeCommand("notch_menu_pick", { id: "menu_report" });
    });
    await bar.close();
    await form
      .getByPlaceholder(
        "What happened, and what did you expect? The steps help us most.",
      )
      .fill("From the notch.");
    await form
      .getByPlaceholder("Your email — so we can reply")
      .fill("ada@example.com");
    await form.getByRole("button", { name: "Send report" }).click();
    await page
      .getByText("Thanks — we got your report (#4444). We'll reply by email.")
      .waitFor();
    const fromNotch = JSON.parse(
      (await fake.requests("POST /v1/reports")).at(-1).body,
    );
    assert.equal(fromNotch.source, "notch");
    assert.equal(fromNotch.error, null);
    assert.deepEqual(problems, []);
  } finally {
    await lumo.stop();
    rmSync(project, { recursive: true, force: true });
  }
});
