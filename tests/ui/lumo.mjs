// Starting `lumo --headless` for the browser tests, raw HTTP requests to its server, and headless
// Chromium driven through playwright-core.

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// How long one step of a test may wait for what it expects: long enough for a 2-core machine
// loaded by other work and by a second run of the suite beside this one.
export const kWaitMs = 60_000;

// How long a stop lets Lumo quit before it kills it: longer than its quit takes at most (it waits
// up to 10 s for the agents' turns to end, then up to 4 s to end their processes). Killed sooner,
// it leaves its agents running, each in a process group of its own, still writing into the home
// that the stop removes.
const kQuitGraceMs = 30_000;

/**
 * Answers what `promise` answers, or fails once `ms` have passed saying that `what` didn't
 * finish: for a step with no time limit of its own (a page's evaluation, opening or closing a
 * page), so that a step that hangs fails and names itself.
 */
export async function within(what, promise, ms = kWaitMs) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} didn't finish within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// The processes this test file started (Lumo, the fakes) end with the file's process, however it
// ends: a file the runner gives up on (it sends SIGTERM once the file's time is up) leaves nothing
// running behind it, and its process ends instead of waiting on them. Playwright's own handlers
// are off (launchBrowser): on SIGTERM they close the browsers and keep the process alive.
const owned = new Set();

/**
 * Ends `child` when this file's process ends, if it has not ended before; answers it. A `group`
 * child (spawned detached) leads a process group that outlives it: the whole group ends then,
 * unless `disown(child)` said it was ended already.
 */
export function ownChild(child, { group = false } = {}) {
  owned.add({ child, group });
  if (!group) child.once('exit', () => disown(child));
  return child;
}

/** Forgets `child`, ended by its owner. */
export function disown(child) {
  for (const entry of owned) if (entry.child === child) owned.delete(entry);
}

process.once('exit', () => {
  for (const { child, group } of owned) {
    try {
      if (group) process.kill(-child.pid, 'SIGKILL');
      else child.kill('SIGKILL');
    } catch {
      // Gone already.
    }
  }
});
for (const [signal, code] of [
  ['SIGTERM', 143],
  ['SIGINT', 130],
  ['SIGHUP', 129],
])
  process.once(signal, () => process.exit(code));

export const kLabels = ['main', 'hub', 'board', 'progress', 'ask', 'review', 'quit', 'onboarding', 'bubble'];

/** The program under test: LUMO_BIN, else the build of scripts/test, else the developer build. */
export function lumoProgram() {
  if (process.env.LUMO_BIN) return process.env.LUMO_BIN;
  for (const build of ['build/test', 'build/dev']) {
    const candidate = path.join(repoRoot, build, 'src/bin/lumo');
    if (existsSync(candidate)) return candidate;
  }
  throw new Error('No lumo program found: build it, or set LUMO_BIN.');
}

const kReadyLine = /^Lumo is running at (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([^\s&]+))$/;

/**
 * Starts `lumo --headless` with a temporary HOME and waits for its one line. `prepare(home)` may
 * put files into the home before the program starts; `env` adds to the program's environment;
 * `trace` turns the bridge's log on (a bench leaves it off, so the log costs it no time).
 * `signedIn`, a refresh token, starts the program signed in to Lumo's server: in a D-Bus session
 * of its own whose unlocked keyring holds the token (tests/fakes/backend/signed_in_keyring.py);
 * the session, the keyring and the program then form one process group, ended together.
 * `localBinFirst` starts the program with the home's ~/.local/bin first on the PATH it inherits,
 * as a login's ~/.profile puts it when the folder is there: the program picks programs by that
 * order, so a stand-in put there (an xdg-open) runs instead of the machine's own.
 * `port` serves on that port instead of any free one, as a restart of Lumo on the port of an
 * earlier start does.
 */
export async function startLumo({
  timeoutMs = kWaitMs,
  prepare,
  env = {},
  trace = true,
  signedIn,
  localBinFirst = false,
  port: wantedPort = 0,
} = {}) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'lumo-ui-home-'));
  if (prepare) await prepare(home);
  const [program, args] = signedIn
    ? [
        'dbus-run-session',
        [
          '--',
          path.join(repoRoot, 'scripts/lib/in-test-session'),
          path.join(repoRoot, 'tests/fakes/backend/signed_in_keyring.py'),
          signedIn,
          lumoProgram(),
          '--headless',
        ],
      ]
    : [lumoProgram(), ['--headless']];
  const child = ownChild(
    spawn(program, args, {
      detached: Boolean(signedIn),
      // Traced, so the tests can check that no secret reaches the log.
      env: {
        ...process.env,
        ...env,
        ...(localBinFirst ? { PATH: `${path.join(home, '.local', 'bin')}:${env.PATH ?? process.env.PATH}` } : {}),
        HOME: home,
        LUMO_BRIDGE_PORT: String(wantedPort),
        ...(trace ? { LUMO_BRIDGE_LOG: '1' } : {}),
        DISPLAY: '',
        WAYLAND_DISPLAY: '',
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    }),
    { group: Boolean(signedIn) },
  );
  // A signed-in start is a group: a signal goes to all of it.
  const signal = (name) => {
    try {
      if (signedIn) process.kill(-child.pid, name);
      else child.kill(name);
    } catch {
      // Gone already.
    }
  };
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const line = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      signal('SIGKILL');
      reject(new Error(`lumo printed no address within ${timeoutMs} ms; stderr:\n${stderr}`));
    }, timeoutMs);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const newline = out.indexOf('\n');
      if (newline >= 0) {
        clearTimeout(timer);
        resolve(out.slice(0, newline).replace(/\r$/, ''));
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`lumo exited with ${code} before printing its address; stderr:\n${stderr}`));
    });
  });
  const match = kReadyLine.exec(line);
  if (!match) {
    signal('SIGKILL');
    throw new Error(`unexpected first line from lumo: ${JSON.stringify(line)}`);
  }
  const [, url, port, token] = match;
  return {
    url,
    port: Number(port),
    token,
    pid: child.pid,
    home,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        // Lumo quits on SIGTERM. A signed-in start's SIGTERM goes to Lumo alone: the session's
        // leader would die of it at once, and the SIGKILL of what the leader left would cut
        // Lumo's quit short. The leader ends once Lumo has.
        const program = signedIn ? sessionProgram(child.pid) : null;
        if (program === null) signal('SIGTERM');
        else {
          try {
            process.kill(program, 'SIGTERM');
          } catch {
            // Ended already: the leader follows it.
          }
        }
        const killer = setTimeout(() => signal('SIGKILL'), kQuitGraceMs);
        await exited;
        clearTimeout(killer);
      }
      // What the session's leader left behind (the bus, the keyring daemon).
      if (signedIn) signal('SIGKILL');
      disown(child);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/**
 * Runs each clean-up step (a function, maybe async), also those after one that failed, then fails
 * with the first failure: a step left out would leave its process running, and the file's process
 * waiting on it until the runner gives up.
 */
export async function endEach(...steps) {
  const failures = [];
  for (const step of steps) {
    try {
      await step();
    } catch (error) {
      failures.push(error);
    }
  }
  if (failures.length) throw failures[0];
}

/**
 * The process id of the program that a signed-in start's session runs (the child of the session's
 * leader that runs Lumo's program); null when none runs.
 */
function sessionProgram(leader) {
  let wanted;
  let children;
  try {
    wanted = realpathSync(lumoProgram());
    children = readFileSync(`/proc/${leader}/task/${leader}/children`, 'utf8').split(/\s+/).filter(Boolean);
  } catch {
    return null;
  }
  for (const pid of children) {
    try {
      // A program rebuilt while it runs reads as "<path> (deleted)".
      if (readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, '') === wanted) return Number(pid);
    } catch {
      // Gone already.
    }
  }
  return null;
}

/**
 * Waits for `locator` as Playwright's waitFor does (`options` as there); when it gives up, the
 * error also says what `seen()` tells of the page, so a failure shows what came instead.
 */
export async function waitShowing(locator, seen, options = {}) {
  try {
    await locator.waitFor(options);
  } catch (error) {
    const shown = await Promise.resolve()
      .then(seen)
      .catch((failure) => `(nothing to tell: ${failure.message})`);
    throw new Error(`${error.message.split('\n')[0]} (waiting for ${locator}); seen instead:\n${shown}`);
  }
}

/** The page address of a window label. */
export function pageUrl(lumo, label) {
  return `${lumo.url}&label=${encodeURIComponent(label)}`;
}

/** A raw HTTP request to the server; `upgrade` asks for a WebSocket. Resolves to the status and headers. */
export function request(port, { path: target = '/', headers = {}, upgrade = false } = {}) {
  const all = { host: `127.0.0.1:${port}`, ...headers };
  if (upgrade) {
    Object.assign(all, {
      connection: 'Upgrade',
      upgrade: 'websocket',
      'sec-websocket-version': '13',
      'sec-websocket-key': 'dGhlIHNhbXBsZSBub25jZQ==',
    });
  }
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, headers: all, setHost: false });
    req.on('response', (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve({ status: res.statusCode, headers: res.headers, body: Buffer.alloc(0) });
    });
    req.on('error', reject);
    req.setTimeout(kWaitMs, () => req.destroy(new Error(`no answer to ${target} within ${kWaitMs} ms`)));
    req.end();
  });
}

/** An HTTP server on 127.0.0.1 (any free port) that answers 200 and records every request it gets. */
export async function recordingServer() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ url: req.url, headers: req.headers });
    res.writeHead(200, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' });
    res.end('ok');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

/** The local addresses of every listening TCP socket that the process owns, from /proc. */
export function listeningAddresses(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const match = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (match) inodes.add(match[1]);
    } catch {
      // The descriptor closed while we looked.
    }
  }
  const addresses = [];
  for (const [file, v6] of [
    ['/proc/net/tcp', false],
    ['/proc/net/tcp6', true],
  ]) {
    if (!existsSync(file)) continue;
    for (const row of readFileSync(file, 'utf8').split('\n').slice(1)) {
      const cols = row.trim().split(/\s+/);
      if (cols.length < 10 || cols[3] !== '0A' || !inodes.has(cols[9])) continue;
      addresses.push(decodeAddress(cols[1], v6));
    }
  }
  return addresses;
}

function decodeAddress(text, v6) {
  const [hex, portHex] = text.split(':');
  const port = parseInt(portHex, 16);
  if (!v6) {
    const bytes = hex.match(/../g).map((b) => parseInt(b, 16)).reverse();
    return `${bytes.join('.')}:${port}`;
  }
  // Four little-endian 32-bit words.
  const words = hex.match(/.{8}/g).map((w) => w.match(/../g).reverse().join(''));
  return `[${words.join('').match(/.{4}/g).join(':')}]:${port}`;
}

/** Headless Debian Chromium with a fresh profile, waiting up to kWaitMs for what it is asked. */
export async function launchBrowser() {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'lumo-ui-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.LUMO_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 480, height: 320 },
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
  });
  // Playwright's own limit (30 s for every action, wait and navigation) is too short for a loaded
  // 2-core machine.
  context.setDefaultTimeout(kWaitMs);
  context.setDefaultNavigationTimeout(kWaitMs);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
