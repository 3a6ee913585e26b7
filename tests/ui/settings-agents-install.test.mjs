// End-to-end test of what a Linux user meets on the Agents and Voice settings pages, against
// `lumo --headless` in headless Chromium. The program's PATH holds only the few tools it runs
// itself (no agent and no npm), and its terminal is a stand-in that records the command it was
// asked to run: every agent Lumo installs here offers Install with its Linux line (npm's, or
// Cursor's own shell installer), an npm agent without npm offers Install Node.js with the
// system's package manager, and no Windows line (PowerShell, winget) reaches a terminal. The talk
// key that uses the logo key names it "Super", in the core's label and in the page's menu.
// Antigravity's adapter installs inside Lumo: it is fetched from a loopback server standing in for
// the vendor's host, and unpacked only when its SHA-256 is the digest this test pins.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import http from "node:http";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { waitFor } from "./fakeBackend.mjs";
import {
  openHubHome,
  openSettings,
  writeSettingsFile,
} from "./hubFixtures.mjs";
import { kWaitMs, launchBrowser, pageUrl, startLumo } from "./lumo.mjs";

let browser;
let folder;
let lumo;
let hub;
let adapterHost;

// The adapter's Linux archive of the built-in release, as the vendor's host names it.
const kAdapterPath =
  "/agy-extensions/releases/linux/agy-acp-server-1.3.0-linux-x86_64.tar.gz";

// An archive holding the adapter's program, made with the system's tar.
function adapterArchive() {
  const pack = path.join(folder, "pack");
  mkdirSync(pack);
  writeFileSync(path.join(pack, "agy_acp_server"), "#!/bin/sh\necho adapter\n", {
    mode: 0o755,
  });
  const archive = path.join(folder, "adapter.tar.gz");
  execFileSync("tar", ["-czf", archive, "-C", pack, "."]);
  return readFileSync(archive);
}

// The stand-in for the vendor's download host: it serves `body` at the archive's path, on a
// port of its own choosing, and records the paths asked for.
async function startAdapterHost() {
  const host = { body: Buffer.alloc(0), asked: [] };
  host.server = http.createServer((request, response) => {
    host.asked.push(request.url);
    if (request.url !== kAdapterPath) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Length": host.body.length });
    response.end(host.body);
  });
  await new Promise((resolve) =>
    host.server.listen(0, "127.0.0.1", resolve),
  );
  host.origin = `http://127.0.0.1:${host.server.address().port}/`;
  return host;
}

// The tools the program itself runs, each linked from where the system has it.
const kTools = ["env", "sh", "git", "cat", "dirname", "tar", "gzip"];

function toolsOnlyBin() {
  const bin = path.join(folder, "bin");
  mkdirSync(bin);
  for (const tool of kTools) {
    const found = ["/usr/bin", "/bin"]
      .map((dir) => path.join(dir, tool))
      .find((file) => existsSync(file));
    assert.ok(found, `${tool} is on this system`);
    symlinkSync(found, path.join(bin, tool));
  }
  return bin;
}

// The terminal ("$TERMINAL -e sh <frame>", the command beside the frame) records what it was
// asked to run and runs nothing.
function writeTerminal() {
  const terminal = path.join(folder, "terminal");
  writeFileSync(
    terminal,
    `#!/bin/sh\nfor last; do :; done\n/bin/cat "$(/usr/bin/dirname "$last")/command.sh" >> '${path.join(folder, "terminal.txt")}'\necho >> '${path.join(folder, "terminal.txt")}'\nexit 0\n`,
  );
  chmodSync(terminal, 0o755);
  return terminal;
}
const terminalRuns = () =>
  existsSync(path.join(folder, "terminal.txt"))
    ? readFileSync(path.join(folder, "terminal.txt"), "utf8")
    : "";

const agentTab = (id) =>
  hub.page.locator(
    `[role="tablist"][aria-label="Agents"] [data-agent="${id}"]`,
  );
const card = () => hub.page.getByTestId("agent-card");

async function pickAgent(id) {
  await agentTab(id).click();
  await waitFor(
    `the ${id} card`,
    async () => (await card().getAttribute("data-agent")) === id,
  );
}

/** Clicks the card's button `name` and waits for the terminal to be asked to run `expected`. */
async function runsInTerminal(name, expected) {
  const before = terminalRuns().length;
  await card().getByRole("button", { name, exact: true }).click();
  await waitFor(
    `the terminal asked to run ${expected}`,
    () => terminalRuns().slice(before).includes(expected),
    {
      seen: () => terminalRuns().slice(before),
    },
  );
  assert.equal(await hub.page.getByTestId("agent-error").count(), 0);
  return terminalRuns().slice(before);
}

describe("the Agents and Voice pages on Linux", () => {
  before(async () => {
    browser = await launchBrowser();
    folder = mkdtempSync(path.join(os.tmpdir(), "lumo-agents-install-"));
    adapterHost = await startAdapterHost();
    adapterHost.good = adapterArchive();
    const digest = createHash("sha256").update(adapterHost.good).digest("hex");
    lumo = await startLumo({
      env: {
        PATH: toolsOnlyBin(),
        TERMINAL: writeTerminal(),
        LUMO_TEST_ADAPTER_ORIGIN: adapterHost.origin,
        LUMO_TEST_ADAPTER_SHA256: `1.3.0 ${digest}`,
      },
      prepare: (home) =>
        writeSettingsFile(home, {
          onboarded: true,
          fn_key: true,
          talk_key: "ctrl_win",
        }),
    });
    hub = await openHubHome(browser, pageUrl(lumo, "hub"));
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    if (adapterHost)
      await new Promise((resolve) => adapterHost.server.close(resolve));
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test("Install, Update and Install Node.js open the terminal with the Linux line of each agent", async () => {
    await openSettings(hub.page, "agents");
    await waitFor(
      "Cursor not installed",
      async () =>
        (await agentTab("cursor").locator(".line").innerText()) ===
        "Not installed",
    );

    // Cursor installs with its own documented shell installer.
    await pickAgent("cursor");
    await runsInTerminal(
      "Install",
      "curl https://cursor.com/install -fsS | bash",
    );

    // The npm packages need npm first: Install Node.js runs the system's package manager, with
    // the version check of the agent (pi's Node.js must be 22.19 or newer).
    for (const id of ["claude", "codex", "opencode", "pi"]) {
      await pickAgent(id);
      await card()
        .getByText("Its installer runs npm, which comes with Node.js")
        .waitFor();
      const ran = await runsInTerminal(
        "Install Node.js",
        "sudo apt-get install -y nodejs npm",
      );
      assert.match(
        ran,
        id === "pi"
          ? /needs Node\.js 22\.19 or newer/
          : /needs Node\.js 18\.0 or newer/,
      );
    }
    for (const windows of [
      "irm ",
      "iex",
      "winget",
      "npm.cmd",
      "Start-Process",
      "$env:",
    ])
      assert.ok(
        !terminalRuns().includes(windows),
        `${windows} reached the terminal:\n${terminalRuns()}`,
      );
    assert.deepEqual(hub.problems, []);
  });

  test("Antigravity's Install fetches its Linux archive and unpacks it only when its digest is the pinned one", async () => {
    const { page } = hub;
    await openSettings(page, "agents");
    await pickAgent("gemini");
    const install = card().getByRole("button", { name: "Install", exact: true });
    const error = page.getByTestId("agent-error");
    const versions = path.join(lumo.home, ".lumo", "agents", "antigravity-acp");
    const installFails = async (text) => {
      await install.click();
      await waitFor(`Install to fail with: ${text}`, async () =>
        (await error.count()) > 0 && (await error.innerText()) === text, {
        seen: async () => ((await error.count()) > 0 ? error.innerText() : "no error"),
      });
    };

    // A release without a known digest is never fetched.
    const copy = path.join(lumo.home, ".lumo", "cache", "acp-registry.json");
    mkdirSync(path.dirname(copy), { recursive: true });
    writeFileSync(
      copy,
      JSON.stringify({
        agents: [
          {
            id: "antigravity-acp",
            version: "1.4.0",
            distribution: {
              binary: {
                "linux-x86_64": {
                  archive: `${adapterHost.origin}agy-extensions/releases/linux/agy-acp-server-1.4.0-linux-x86_64.tar.gz`,
                },
              },
            },
          },
        ],
      }),
    );
    await installFails(
      "Antigravity's adapter 1.4.0 has no known checksum, so Lumo doesn't install it",
    );
    assert.deepEqual(adapterHost.asked, []);
    rmSync(copy);

    // Other bytes than the pinned ones are fetched and refused, and nothing is unpacked.
    adapterHost.body = Buffer.from("not the adapter");
    await installFails(
      "Antigravity's adapter 1.3.0 didn't match its checksum, so it wasn't installed",
    );
    assert.deepEqual(adapterHost.asked, [kAdapterPath]);
    assert.ok(
      !existsSync(path.join(versions, "1.3.0", "agy_acp_server")),
      "a refused archive was unpacked",
    );
    assert.equal(
      await agentTab("gemini").locator(".line").innerText(),
      "Not installed",
    );

    // The pinned archive installs, and the card then offers the sign-in.
    adapterHost.body = adapterHost.good;
    await install.click();
    await card()
      .getByRole("button", { name: "Connect", exact: true })
      .waitFor({ timeout: kWaitMs });
    assert.equal(await error.count(), 0);
    assert.equal(
      readFileSync(path.join(versions, "1.3.0", "agy_acp_server"), "utf8"),
      "#!/bin/sh\necho adapter\n",
    );
    assert.equal(terminalRuns().includes("agy"), false, terminalRuns());
    assert.deepEqual(hub.problems, []);
  });

  test("the talk key on the logo key is named as Linux names it, by the core and in the page's menu", async () => {
    const { page } = hub;
    await openSettings(page, "voice");
    const key = page.getByTestId("talk-key");
    await waitFor(
      "the talk key read from the core",
      async () => (await key.innerText()).trim() === "Ctrl+Super",
      {
        seen: () => key.innerText(),
      },
    );
    await key.click();
    const items = await page
      .getByRole("menu", { name: "Talk key" })
      .getByRole("menuitem")
      .allInnerTexts();
    assert.ok(
      items.map((item) => item.trim()).includes("Ctrl+Super"),
      items.join(" | "),
    );
    assert.ok(!items.some((item) => /\bWin\b/.test(item)), items.join(" | "));
    await page.keyboard.press("Escape");
    assert.deepEqual(hub.problems, []);
  });
});
