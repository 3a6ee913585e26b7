// The real Claude Code for the browser tests, offline: the fake model server of tests/fakes/model
// answers its model requests from a script, and a folder put first on PATH holds a `claude` that
// is the pinned program of tests/agents/claude.

import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { kWaitMs, ownChild, repoRoot } from './lumo.mjs';

export const kClaudeProgram = path.join(
  repoRoot,
  'tests/agents/claude/node_modules/@anthropic-ai/claude-code/bin/claude.exe',
);

/** Whether the pinned Claude Code is installed (scripts/setup does it). */
export function haveClaude() {
  return existsSync(kClaudeProgram);
}

/**
 * Starts the fake model server with `script` (see tests/fakes/model/server.mjs); answers its port,
 * the environment that points Claude Code at it, the requests it logged and `stop`.
 */
export async function startFakeModel(script) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'lumo-ui-model-'));
  const scriptPath = path.join(dir, 'script.json');
  const logPath = path.join(dir, 'requests.jsonl');
  writeFileSync(scriptPath, JSON.stringify(script));
  const child = ownChild(
    spawn('node', [path.join(repoRoot, 'tests/fakes/model/server.mjs'), scriptPath, logPath, '0'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    }),
  );
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the fake model server printed no port within ${kWaitMs} ms`));
    }, kWaitMs);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /LISTENING (\d+)/.exec(out);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the fake model server ended with ${code}`));
    });
  });
  // The server's log so far, one entry a line. The line it is writing may be there in part: only
  // the lines its newline ended are read.
  const logged = () => {
    if (!existsSync(logPath)) return [];
    const lines = readFileSync(logPath, 'utf8').split('\n');
    return lines.slice(0, -1).filter(Boolean).map((line) => JSON.parse(line));
  };
  const bin = path.join(dir, 'bin');
  mkdirSync(bin);
  symlinkSync(kClaudeProgram, path.join(bin, 'claude'));
  return {
    port,
    env: {
      PATH: `${bin}:${process.env.PATH}`,
      ANTHROPIC_BASE_URL: `http://127.0.0.1:${port}`,
      ANTHROPIC_API_KEY: 'sk-ant-test-key',
      DISABLE_AUTOUPDATER: '1',
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
      DISABLE_TELEMETRY: '1',
      DISABLE_ERROR_REPORTING: '1',
      CLAUDE_CODE_MAX_RETRIES: '0',
    },
    /** The bodies of the model requests that offered tools (the agent's turns, not titles). */
    turnBodies() {
      return logged()
        .filter((entry) => entry.method === 'POST' && /\/messages(\?|$)/.test(entry.url) && entry.body?.tools?.length)
        .map((entry) => entry.body);
    },
    /** The model requests seen so far (side requests included). */
    requests() {
      return logged().filter((entry) => entry.dialect === 'anthropic');
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        const killer = setTimeout(() => child.kill('SIGKILL'), 10_000);
        await ended;
        clearTimeout(killer);
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
