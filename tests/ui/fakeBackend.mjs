// The fake of Lumo's server (tests/fakes/backend/fake_backend.py) for the browser tests, its
// controls, and a wait on a condition with a deadline.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { kWaitMs, ownChild, repoRoot, within } from './lumo.mjs';

// The fake puts its own address here once it listens: a scenario can name it before the port is known.
const kBasePlaceholder = '{{base}}';

let scenarios = 0;

/**
 * Starts the fake on a loopback port the system gives it, with `scenario` (an object, or a
 * function of the fake's base URL that gives one) written to `folder`. `requests(route)` lists the
 * requests it saw for "<METHOD> <path>" (every request without a route); `live()` answers the live
 * relay's record (every upgrade, every connection with its messages), and `liveSend(conn, actions)`
 * has the relay run `actions` on connection `conn` (tests/fakes/backend/fake_live.py says both).
 * Each control fails when the fake doesn't answer within kWaitMs.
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
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the fake server printed no port within ${kWaitMs} ms; stderr:\n${stderr}`));
    }, kWaitMs);
    const onData = (chunk) => {
      out += chunk;
      const newline = out.indexOf('\n');
      if (newline < 0) return;
      clearTimeout(timer);
      child.stdout.off('data', onData);
      child.off('exit', onExit);
      const match = /^port (\d+)$/.exec(out.slice(0, newline));
      if (match) resolve(Number(match[1]));
      else reject(new Error(`the fake server's first line was ${JSON.stringify(out.slice(0, newline))}, not "port <n>"`));
    };
    const onExit = (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the fake server exited (${code ?? signal}) before it listened; stderr:\n${stderr}`));
    };
    child.stdout.on('data', onData);
    child.once('exit', onExit);
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    requests: async (route) => {
      const all = await control(base, 'GET', '/_fake/requests');
      return route ? all.filter((r) => `${r.method} ${r.path}` === route) : all;
    },
    live: () => control(base, 'GET', '/_fake/live'),
    liveSend: (conn, actions) => control(base, 'POST', `/_fake/live/send?conn=${conn}`, actions),
    stop: () => child.kill('SIGKILL'),
  };
}

/** One control of the fake: its JSON answer; fails on another status than 200, or after kWaitMs. */
async function control(base, method, target, body) {
  const what = `the fake server's answer to ${method} ${target}`;
  let response;
  let text;
  try {
    response = await fetch(`${base}${target}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(kWaitMs),
    });
    text = await response.text();
  } catch (error) {
    const why = error.name === 'TimeoutError' ? `none came within ${kWaitMs} ms` : error.message;
    throw new Error(`${what}: ${why}`);
  }
  if (response.status !== 200) throw new Error(`${what}: ${response.status} ${text}`);
  return JSON.parse(text);
}

/**
 * Waits until `check` answers something true (and answers it), or fails after `timeoutMs` (a
 * number, or the member of an options object) saying what it waited for and what it saw last: the
 * text of `seen()` when the options give it, else the check's last answer. A check (or `seen()`)
 * that doesn't answer within kWaitMs fails the wait too.
 */
export async function waitFor(what, check, options = {}) {
  const { timeoutMs = kWaitMs, seen } = typeof options === 'number' ? { timeoutMs: options } : options;
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await within(`a check while waiting for ${what}`, check());
    if (value) return value;
    if (Date.now() > deadline) {
      const last = seen ? await within(`telling what was seen while waiting for ${what}`, seen()) : value;
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}; last seen: ${shown(last)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function shown(value) {
  if (value === undefined) return 'undefined';
  return typeof value === 'string' ? JSON.stringify(value) : (JSON.stringify(value) ?? String(value));
}
