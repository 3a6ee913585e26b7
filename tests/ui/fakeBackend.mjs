// The fake of Lumo's server (tests/fakes/backend/fake_backend.py) for the browser tests, and a wait
// on a condition with a deadline.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { repoRoot } from './lumo.mjs';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * Starts the fake on a free loopback port with `scenario` (an object, or a function of the fake's
 * base URL that gives one) written to `folder`/scenario.json. `requests(route)` lists the requests
 * it saw for "<METHOD> <path>" (every request without a route).
 */
export async function startFakeBackend(folder, scenario) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const file = path.join(folder, `scenario-${port}.json`);
  writeFileSync(file, JSON.stringify(typeof scenario === 'function' ? scenario(base) : scenario));
  const child = spawn('python3', [path.join(repoRoot, 'tests/fakes/backend/fake_backend.py'), file, '--port', String(port)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', (code) => reject(new Error(`the fake server exited with ${code}`)));
  });
  return {
    base,
    requests: async (route) => {
      const all = await (await fetch(`${base}/_fake/requests`)).json();
      return route ? all.filter((r) => `${r.method} ${r.path}` === route) : all;
    },
    stop: () => child.kill('SIGKILL'),
  };
}

/** Waits until `check` answers something true (and answers it), or fails after `timeoutMs`. */
export async function waitFor(what, check, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
