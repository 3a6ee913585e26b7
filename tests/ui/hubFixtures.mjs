// Fixtures of the hub's browser tests: a real git project, a chat written on disk in the store's
// format (session.json and transcript.jsonl in the chat's folder under ~/.lumo), the pages of
// that transcript as the core's `transcript_page` and `transcript_since` answer them, the
// settings file, the hub opened at its home view, the settings opened at a page, and commands
// sent from a page.

import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, realpathSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { kWaitMs, within } from './lumo.mjs';

// A page's evaluation has no time limit of its own. The bridge's calls in it give up after its own
// limit (kWaitMs): a little longer, so that its error is the one shown.
const kEvaluateMs = kWaitMs + 10_000;

/** A temporary git repository with one commit; answers its canonical path. */
export function makeGitProject() {
  const folder = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'lumo-hub-project-')));
  const git = (...args) => execFileSync('git', args, { cwd: folder, env: { ...process.env, GIT_TERMINAL_PROMPT: '0' } });
  git('init', '-q', '-b', 'main');
  writeFileSync(path.join(folder, 'README.md'), '# Demo\n');
  mkdirSync(path.join(folder, 'src'));
  writeFileSync(path.join(folder, 'src', 'app.ts'), 'export const x = 1;\n');
  git('add', '.');
  git('-c', 'user.name=Test', '-c', 'user.email=test@example.com', 'commit', '-q', '-m', 'start');
  return folder;
}

/** The project's data folder name: its folder key, "-", and 8 hex digits of its path's SHA-256. */
export function projectDataKey(canonical) {
  const key = canonical.replace(/[^A-Za-z0-9]/g, '-');
  if (key.length > 200) throw new Error('the fixture project path is too long for the simple key');
  return `${key}-${createHash('sha256').update(canonical).digest('hex').slice(0, 8)}`;
}

/** The entries of a long chat: a user message every tenth entry, agent replies between. */
export function chatEntries(count, start = Date.UTC(2026, 0, 5, 9, 0, 0)) {
  const entries = [];
  for (let i = 0; i < count; i++) {
    const ts = start + i * 1000;
    entries.push(i % 10 === 0 ? { kind: 'user', ts, text: `Request ${i}` } : { kind: 'agent', ts, text: `Reply ${i} with **bold** text and \`src/app.ts\`.` });
  }
  return entries;
}

/** A chat's greeting a minute ago: the user's hello and the agent's `reply` a second later. */
export function greetingEntries(reply) {
  const start = Date.now() - 60_000;
  return [
    { kind: 'user', ts: start, text: 'Hello there' },
    { kind: 'agent', ts: start + 1000, text: reply },
  ];
}

/** Writes HOME's settings file (~/.lumo/config.json) with `settings`, making the data folder. */
export function writeSettingsFile(home, settings) {
  const data = path.join(home, '.lumo');
  mkdirSync(data, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(data, 'config.json'), JSON.stringify(settings));
}

/**
 * Writes a chat into HOME's store: its record (with `record`'s fields over the plain ones) and its
 * transcript. Answers the chat with the entries' file positions, as the store reads them back.
 */
export function writeChatOnDisk(home, project, { sid, title, entries, harness = 'claude', record = {} }) {
  const dir = path.join(home, '.lumo', 'projects', projectDataKey(project), 'sessions', sid);
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const now = entries.at(-1)?.ts ?? Date.now();
  const session = { id: sid, folder: project, harness, title, status: 'idle', created: entries[0]?.ts ?? now, updated: now, last_sent: now, ...record };
  writeFileSync(path.join(dir, 'session.json'), `${JSON.stringify(session, null, 2)}\n`);
  let offset = 0;
  const lines = [];
  const placed = [];
  for (const entry of entries) {
    const line = `${JSON.stringify(entry)}\n`;
    placed.push({ ...entry, o: offset });
    offset += Buffer.byteLength(line);
    lines.push(line);
  }
  writeFileSync(path.join(dir, 'transcript.jsonl'), lines.join(''));
  return { session, entries: placed, size: offset };
}

/**
 * A new page of the hub at 1280×800, once it has restored its own view (home); `problems` gathers
 * the page's uncaught errors.
 */
export async function openHubHome(browser, hubUrl) {
  const page = await within('opening a page of the hub', browser.context.newPage());
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(hubUrl);
  await page.waitForSelector('main[data-view="hub"] nav.sidebar');
  await page.waitForSelector('[data-testid="home"]');
  return { page, problems };
}

/**
 * Makes `sid` of `folder` the open chat of the hub page and reloads it into the chat view, as a
 * user who picked the chat would see it.
 */
export async function openChatInHub(page, folder, sid) {
  await within(
    `opening the chat ${sid} in the hub`,
    page.evaluate(
      async ({ folder, sid }) => {
        const bridge = await import(new URL('assets/bridge.js', location.href).href);
        await bridge.invokeCommand('lumo_set_active', { folder });
        await bridge.invokeCommand('session_open', { folder, sid });
        localStorage.setItem('lumo.hubView', 'hub');
      },
      { folder, sid },
    ),
    kEvaluateMs,
  );
  await page.reload();
  await page.waitForSelector(`[data-testid="chat"][data-sid="${sid}"]`);
}

/**
 * Opens the settings at `kind` the way another window asks for it (queued in the core, taken by
 * the hub) and waits for the page `shows` (an unknown kind shows another page).
 */
export async function openSettings(page, kind, { shows = kind } = {}) {
  await page.evaluate(async (request) => {
    const bridge = await import(new URL('assets/bridge.js', location.href).href);
    await bridge.invokeCommand('open_aux_window', { kind: request });
  }, `settings:${kind}`);
  await page.waitForSelector(`[data-view="settings"][data-page="${shows}"]`);
}

/**
 * A command sent from the page; resolves with `{ ok, value }` or `{ ok: false, error }`, the core's
 * text. It fails when the page gives no answer within `timeoutMs`: give a command that may take as
 * long as it needs (a send answered once its turn is over) the time its work takes.
 */
export function invoke(page, cmd, args, { timeoutMs = kEvaluateMs } = {}) {
  return within(
    `the command ${cmd} sent from a page`,
    page.evaluate(
      async ({ cmd, args }) => {
        const bridge = await import(new URL('assets/bridge.js', location.href).href);
        try {
          return { ok: true, value: await bridge.invokeCommand(cmd, args) };
        } catch (error) {
          return { ok: false, error: String(error?.message ?? error) };
        }
      },
      { cmd, args },
    ),
    timeoutMs,
  );
}
