// The fake of Lumo's server (tests/fakes/backend/fake_backend.py) for the browser tests, and a wait
// on a condition with a deadline.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { kWaitMs, ownChild, repoRoot } from './lumo.mjs';

// The fake puts its own address here once it listens: a scenario can name it before the port is known.
const kBasePlaceholder = '{{base}}';

let scenarios = 0;

/**
 * Starts the fake on a loopback port the system gives it, with `scenario` (an object, or a
 * function of the fake's base URL that gives one) written to `folder`. `requests(route)` lists the
 * requests it saw for "<METHOD> <path>" (every request without a route).
 */
export async function startFakeBackend(folder, scenario) {
  const file = path.join(folder, `scenario-${process.pid}-${++scenarios}.json`);
  writeFileSync(file, JSON.stringify(typeof scenario === 'function' ? scenario(kBasePlaceholder) : scenario));
  const child = ownChild(
    spawn('python3', [path.join(repoRoot, 'tests/fakes/backend/fake_backend.py'), file], {
      stdio: ['ignore', 'pipe', 'pipe'],
    }),
  );
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
    process.stderr.write(chunk);
  });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const onData = (chunk) => {
      out += chunk;
      const newline = out.indexOf('\n');
      if (newline < 0) return;
      child.stdout.off('data', onData);
      child.off('exit', onExit);
      const match = /^port (\d+)$/.exec(out.slice(0, newline));
      if (match) resolve(Number(match[1]));
      else reject(new Error(`the fake server's first line was ${JSON.stringify(out.slice(0, newline))}, not "port <n>"`));
    };
    const onExit = (code, signal) =>
      reject(new Error(`the fake server exited (${code ?? signal}) before it listened; stderr:\n${stderr}`));
    child.stdout.on('data', onData);
    child.once('exit', onExit);
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    requests: async (route) => {
      const all = await (await fetch(`${base}/_fake/requests`)).json();
      return route ? all.filter((r) => `${r.method} ${r.path}` === route) : all;
    },
    stop: () => child.kill('SIGKILL'),
  };
}

/**
 * Waits until `check` answers something true (and answers it), or fails after `timeoutMs` (a
 * number, or the member of an options object) saying what it waited for and what it saw last: the
 * text of `seen()` when the options give it, else the check's last answer.
 */
export async function waitFor(what, check, options = {}) {
  const { timeoutMs = kWaitMs, seen } = typeof options === 'number' ? { timeoutMs: options } : options;
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) {
      const last = seen ? await seen() : value;
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}; last seen: ${shown(last)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function shown(value) {
  if (value === undefined) return 'undefined';
  return typeof value === 'string' ? JSON.stringify(value) : (JSON.stringify(value) ?? String(value));
}
