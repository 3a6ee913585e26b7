// The hub's page figures at 500, 5,000 and 50,000 chats, each beside its peer in the same run,
// taken in turns so that a change in the machine's load falls on both:
// - the first chat row: from starting `lumo --headless` to the hub's first sidebar row in
//   Chromium, against a plain server that reads the same records and sends a plain page of the
//   same rows (plainSidebar.mjs); aim: within 2x;
// - the threads of Lumo's process while the hub loads, against those it runs once its start has
//   settled; aim: no more than the blocking pool's quick bound above them;
// - the record reads of the start and the hub's load, and of one change, counted with strace;
//   aim: each record read once per change;
// - in a chat of 50,000 transcript entries: one page back, against a plain page that fetches the
//   same 100 entries and puts them before its rows (aim: 50 ms and within 2x), and scrolling
//   frames, against a plain page of the same entries scrolled the same way (aim: p95 within 1.2x).
// LUMO_BIN names the program (default: the release build), LUMO_BENCH_REPETITIONS the turns (5),
// LUMO_BENCH_SIZES the chat counts ("500,5000,50000"), LUMO_BENCH_PARTS the figures to take
// ("rows,reads,transcript").

import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../../tests/ui/lumo.mjs';
import { recordAim, verdict } from './aims.mjs';
import { chatRecord, chatsFolder, homeWithChats, homeWithLongChat } from './fixtures.mjs';
import { plainServer } from './plainServer.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const lumoBin = process.env.LUMO_BIN ?? path.join(root, 'build/release/src/bin/lumo');
const repetitions = Number(process.env.LUMO_BENCH_REPETITIONS ?? 5);
const sizes = (process.env.LUMO_BENCH_SIZES ?? '500,5000,50000').split(',').map(Number);
const parts = new Set((process.env.LUMO_BENCH_PARTS ?? 'rows,reads,transcript').split(','));
// The threads a burst of commands may start: the blocking pool's quick bound (base/Runtime.h).
const kRuntimeBound = 8;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
};
const percentile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * (sorted.length - 1)))];
};
const ms = (value) => `${value.toFixed(1)} ms`;
const lines = [];
function report(line) {
  lines.push(line);
  console.log(line);
}
const aim = (figure) => recordAim('hub pages', figure);

/** Starts a program that prints one address line; resolves with the child, the address and the time it took. */
function startServer(command, args, home, { wrap = null } = {}) {
  const started = performance.now();
  const argv = wrap ? [...wrap, command, ...args] : [command, ...args];
  const child = spawn(argv[0], argv.slice(1), {
    env: { ...process.env, HOME: home, LUMO_BRIDGE_PORT: '0', DISPLAY: '', WAYLAND_DISPLAY: '' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`${command} printed no address; stderr:\n${stderr}`)), 120_000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /(http:\/\/127\.0\.0\.1:\d+\/\S*)/.exec(out);
      if (!match || !out.includes('\n')) return;
      clearTimeout(timer);
      resolve({ child, url: match[1], printed: performance.now() - started, started, stderr: () => stderr });
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${command} exited with ${code}; stderr:\n${stderr}`));
    });
  });
}

/** The processes whose parent is `pid`. */
function childrenOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const killer = setTimeout(() => child.kill('SIGKILL'), 10_000);
  await exited;
  clearTimeout(killer);
}

function threadsOf(pid) {
  try {
    return Number(/Threads:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}

const hubUrl = (url) => `${url}&label=hub`;
const kFirstRow = 'nav.sidebar .row .title';

/** One start of Lumo up to the hub's first chat row. */
async function lumoFirstRow(browser, home) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  const server = await startServer(lumoBin, ['--headless'], home);
  await page.goto(hubUrl(server.url), { waitUntil: 'commit' });
  await page.waitForSelector(kFirstRow, { state: 'visible', timeout: 120_000 });
  const firstRow = performance.now() - server.started;
  await page.close();
  await stop(server.child);
  return { firstRow };
}

/**
 * The threads of a started Lumo once its start has settled (its watchers and workers are up), and
 * the most seen while the hub then loads, until well after its first row.
 */
async function hubLoadThreads(browser, home) {
  const server = await startServer(lumoBin, ['--headless'], home);
  await new Promise((resolve) => setTimeout(resolve, 2500));
  const settled = threadsOf(server.child.pid);
  let peak = settled;
  const sampler = setInterval(() => (peak = Math.max(peak, threadsOf(server.child.pid))), 2);
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(hubUrl(server.url), { waitUntil: 'commit' });
  await page.waitForSelector(kFirstRow, { state: 'visible', timeout: 120_000 });
  await page.waitForTimeout(2000);
  clearInterval(sampler);
  await page.close();
  await stop(server.child);
  return { settled, peak };
}

async function plainFirstRow(browser, home) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  const server = await startServer(process.execPath, [path.join(here, 'plainSidebar.mjs')], home);
  await page.goto(server.url, { waitUntil: 'commit' });
  await page.waitForSelector('.row .title', { state: 'visible', timeout: 120_000 });
  const firstRow = performance.now() - server.started;
  await page.close();
  await stop(server.child);
  return { firstRow };
}

/** A home of `count` chats whose records are old enough to be trusted from memory, as a user's are. */
async function settledHome(count) {
  const made = homeWithChats(count);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  return made;
}

async function firstRows(browser, count) {
  const { home, project } = await settledHome(count);
  const ours = [];
  const peers = [];
  let settled = 0;
  let peak = 0;
  try {
    // One start each before counting: the chats' files are in the page cache for both.
    await lumoFirstRow(browser, home);
    await plainFirstRow(browser, home);
    for (let i = 0; i < repetitions; i++) {
      const lumoFirst = Math.random() < 0.5;
      if (!lumoFirst) peers.push((await plainFirstRow(browser, home)).firstRow);
      ours.push((await lumoFirstRow(browser, home)).firstRow);
      if (lumoFirst) peers.push((await plainFirstRow(browser, home)).firstRow);
    }
    const threads = await hubLoadThreads(browser, home);
    settled = threads.settled;
    peak = threads.peak;
  } finally {
    rmSync(home, { recursive: true, force: true });
    rmSync(project, { recursive: true, force: true });
  }
  const ratio = median(ours) / median(peers);
  report(
    `  first chat row at ${count} chats: ${ms(median(ours))} (min ${ms(Math.min(...ours))}, max ${ms(Math.max(...ours))}); ` +
      `plain page ${ms(median(peers))}; ${ratio.toFixed(2)}x (aim: at most 2x: ${verdict(ratio <= 2)})`,
  );
  aim({
    subject: `first chat row at ${count} chats against the plain page's`,
    figure: `${ratio.toFixed(2)}x (${ms(median(ours))} against ${ms(median(peers))})`,
    aim: 'at most 2x',
    met: ratio <= 2,
  });
  report(
    `  threads while the hub loads at ${count} chats: at most ${peak}, ${settled} once the start settled; ` +
      `${peak - settled} more (aim: at most ${kRuntimeBound}, the blocking pool's quick bound: ${verdict(peak - settled <= kRuntimeBound)})`,
  );
  aim({
    subject: `threads while the hub loads at ${count} chats, over those once the start settled`,
    figure: `${peak - settled} more (${peak} against ${settled})`,
    aim: `at most ${kRuntimeBound} more`,
    met: peak - settled <= kRuntimeBound,
  });
}

/**
 * The record files a traced run opened, by chat id. strace runs with -y, so each open that
 * succeeded names the file its descriptor stands for: an open relative to an open folder counts
 * as one by its full path does. An open on one thread that another thread's call interrupted in
 * the trace ends on a line of its own, "<... openat resumed>", with its result padded apart: it
 * counts there (the line that began it has no result).
 */
function recordOpens(trace) {
  const opens = new Map();
  for (const line of readFileSync(trace, 'utf8').split('\n')) {
    const match =
      /^(?:\d+ +)?(?:open(?:at)?\(.*\)|<\.\.\. open(?:at)? resumed>.*\))\s+= \d+<[^>]*\/sessions\/([^/>]+)\/session\.json>$/.exec(
        line,
      );
    if (!match) continue;
    opens.set(match[1], (opens.get(match[1]) ?? 0) + 1);
  }
  return opens;
}

async function recordReads(browser, count) {
  const { home, project } = await settledHome(count);
  const trace = path.join(os.tmpdir(), `lumo-bench-trace-${process.pid}-${count}`);
  try {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    const server = await startServer(lumoBin, ['--headless'], home, {
      wrap: ['strace', '-f', '-qq', '-y', '-e', 'trace=open,openat', '-o', trace],
    });
    await page.goto(hubUrl(server.url), { waitUntil: 'commit' });
    await page.waitForSelector(kFirstRow, { state: 'visible', timeout: 600_000 });
    await page.waitForTimeout(3000);
    const atLoad = recordOpens(trace);
    // Ten chats change behind Lumo's back; the hub is focused again and shows them.
    const changed = [];
    for (let i = 0; i < 10; i++) {
      const record = chatRecord(project, i * 7);
      record.title = `Changed ${i}`;
      record.updated = Date.UTC(2026, 1, 1) + i;
      record.last_sent = record.updated;
      writeFileSync(path.join(chatsFolder(home, project), record.id, 'session.json'), `${JSON.stringify(record, null, 2)}\n`);
      changed.push(record.id);
    }
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForSelector('nav.sidebar .row .title:text("Changed 9")', { timeout: 600_000 });
    await page.waitForTimeout(3000);
    const afterChange = recordOpens(trace);
    await page.close();
    // strace leaves its program running when it is stopped: the program is stopped first, and
    // its files are removed only once it has ended.
    const traced = childrenOf(server.child.pid);
    for (const pid of traced) process.kill(pid, 'SIGTERM');
    const running = () => traced.filter((pid) => existsSync(`/proc/${pid}`));
    for (let i = 0; i < 600 && running().length; i++) await new Promise((resolve) => setTimeout(resolve, 50));
    // A quit that outlasts that (a traced program over 50,000 chats is slow) is cut short: its
    // files are removed below, and a program still writing into them would make that fail.
    for (const pid of running()) process.kill(pid, 'SIGKILL');
    for (let i = 0; i < 200 && running().length; i++) await new Promise((resolve) => setTimeout(resolve, 50));
    await stop(server.child);
    const loadReads = [...atLoad.values()].reduce((a, b) => a + b, 0);
    const changeReads = changed.reduce((sum, id) => sum + (afterChange.get(id) ?? 0) - (atLoad.get(id) ?? 0), 0);
    const others = [...afterChange].reduce((sum, [id, n]) => sum + (changed.includes(id) ? 0 : n - (atLoad.get(id) ?? 0)), 0);
    const perRecord = loadReads / count;
    const perChange = changeReads / changed.length;
    report(
      `  record reads at ${count} chats: start and hub load ${perRecord.toFixed(2)} per record (aim: at most 1: ${verdict(perRecord <= 1)}); ` +
        `after 10 changes ${perChange.toFixed(2)} per changed record and ${others} of the others (aim: at most 1 and 0: ${verdict(perChange <= 1 && others === 0)})`,
    );
    aim({
      subject: `record reads of the start and hub load at ${count} chats`,
      figure: `${perRecord.toFixed(2)} per record`,
      aim: 'at most 1',
      met: perRecord <= 1,
    });
    aim({
      subject: `record reads after 10 changes at ${count} chats`,
      figure: `${perChange.toFixed(2)} per changed record, ${others} of the others`,
      aim: 'at most 1 and 0',
      met: perChange <= 1 && others === 0,
    });
  } finally {
    rmSync(trace, { force: true });
    rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    rmSync(project, { recursive: true, force: true, maxRetries: 5 });
  }
}

// ---- The transcript view --------------------------------------------------------------------

/** The entries as the plain page shows them: a paragraph of text each, with its position. */
function plainEntriesPage(entries) {
  const rows = entries
    .map((e) => `<div class="entry" data-o="${e.o}"><p>${String(e.text).replace(/[&<>]/g, '')}</p></div>`)
    .join('');
  return `<!doctype html><meta charset="utf-8"><style>body{margin:0}#view{height:800px;overflow-y:auto}.entry{padding:8px 24px;max-width:860px;margin:0 auto}</style><div id="view">${rows}</div>`;
}

/** A plain server of a transcript's entries: the page of the newest `shown`, and pages of 100 as JSON. */
async function plainTranscriptServer(entries, shown) {
  return plainServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(plainEntriesPage(entries.slice(-shown)));
      return;
    }
    const before = Number(url.searchParams.get('before'));
    const end = entries.findIndex((e) => e.o >= before);
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(entries.slice(Math.max(0, end - 100), end)));
  });
}

/** One page back in the hub's transcript: until its entries are in the page and the next frame starts. */
function pageBack(page) {
  return page.evaluate(async () => {
    const scroller = document.querySelector('[data-testid="transcript"]');
    const first = scroller.querySelector('[data-o]').dataset.o;
    const added = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (scroller.querySelector('[data-o]').dataset.o === first) return;
        observer.disconnect();
        resolve();
      });
      observer.observe(scroller, { childList: true, subtree: true });
    });
    const start = performance.now();
    scroller.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }));
    scroller.scrollTop = 0;
    await added;
    await new Promise((r) => requestAnimationFrame(r));
    return performance.now() - start;
  });
}

/** Scrolls `selector`'s element up by `step` px a frame for `frames` frames; the frames' intervals. */
function scrollFrames(page, selector, frames, step) {
  return page.evaluate(
    async ({ selector, frames, step }) => {
      const view = document.querySelector(selector);
      const times = [];
      let last = await new Promise((r) => requestAnimationFrame(r));
      for (let i = 0; i < frames; i++) {
        view.dispatchEvent(new WheelEvent('wheel', { deltaY: -step }));
        view.scrollTop = Math.max(0, view.scrollTop - step);
        const now = await new Promise((r) => requestAnimationFrame(r));
        times.push(now - last);
        last = now;
      }
      return times;
    },
    { selector, frames, step },
  );
}

async function transcriptFigures(browser) {
  const { home, project, chat } = homeWithLongChat(50_000);
  const backs = [];
  const fullBacks = [];
  const plainBacks = [];
  const frames = [];
  const plainFrames = [];
  const plain = await plainTranscriptServer(chat.entries, 600);
  try {
    for (let i = 0; i < repetitions; i++) {
      // Lumo: the hub opened at the chat, one page back, then the window scrolled through.
      const server = await startServer(lumoBin, ['--headless'], home);
      const page = await browser.context.newPage();
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(hubUrl(server.url));
      await page.waitForSelector(kFirstRow, { state: 'visible' });
      await page.locator('nav.sidebar .row', { hasText: 'A huge chat' }).first().click();
      await page.waitForSelector(`[data-key="o${chat.entries.at(-1).o}"]`);
      await page.waitForTimeout(500);
      backs.push(await pageBack(page));
      // Pages back until the window holds its 600 entries; one more then drops the newest.
      for (let n = 0; n < 5; n++) {
        await page.evaluate(() => {
          const scroller = document.querySelector('[data-testid="transcript"]');
          scroller.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }));
          scroller.scrollTop = 0;
        });
        await page.waitForTimeout(400);
      }
      fullBacks.push(await pageBack(page));
      await page.waitForTimeout(400);
      await page.evaluate(() => {
        const scroller = document.querySelector('[data-testid="transcript"]');
        scroller.scrollTop = scroller.scrollHeight;
      });
      await page.waitForTimeout(300);
      frames.push(...(await scrollFrames(page, '[data-testid="transcript"]', 120, 60)));
      await page.close();
      await stop(server.child);

      // The plain page: the same 600 entries, then the 100 before them fetched and put first.
      const peer = await browser.context.newPage();
      await peer.setViewportSize({ width: 1280, height: 800 });
      await peer.goto(plain.url);
      await peer.evaluate(() => (document.querySelector('#view').scrollTop = 1e9));
      await peer.waitForTimeout(300);
      plainFrames.push(...(await scrollFrames(peer, '#view', 120, 60)));
      plainBacks.push(
        await peer.evaluate(async () => {
          const view = document.querySelector('#view');
          const start = performance.now();
          const first = view.querySelector('.entry');
          const rows = await (await fetch(`/page?before=${first.dataset.o}`)).json();
          const top = first.getBoundingClientRect().top;
          const part = document.createDocumentFragment();
          for (const row of rows) {
            const el = document.createElement('div');
            el.className = 'entry';
            el.dataset.o = row.o;
            el.innerHTML = `<p>${String(row.text).replace(/[&<>]/g, '')}</p>`;
            part.append(el);
          }
          view.prepend(part);
          view.scrollTop += first.getBoundingClientRect().top - top;
          await new Promise((r) => requestAnimationFrame(r));
          return performance.now() - start;
        }),
      );
      await peer.close();
    }
  } finally {
    await plain.close();
    rmSync(home, { recursive: true, force: true });
    rmSync(project, { recursive: true, force: true });
  }
  const plainBack = median(plainBacks);
  for (const [what, list] of [
    ['one page back in a 50,000-entry chat', backs],
    ['a page back with the window full (600 entries)', fullBacks],
  ]) {
    const back = median(list);
    report(
      `  ${what}: ${ms(back)} (min ${ms(Math.min(...list))}, max ${ms(Math.max(...list))}) (aim: at most 50 ms: ${verdict(back <= 50)}); ` +
        `plain page ${ms(plainBack)}; ${(back / plainBack).toFixed(2)}x`,
    );
    aim({
      subject: `${what}, beside the plain page's`,
      figure: `${ms(back)} (plain page ${ms(plainBack)}: ${(back / plainBack).toFixed(2)}x)`,
      aim: 'at most 50 ms',
      met: back <= 50,
    });
  }
  const p95 = percentile(frames, 0.95);
  const plainP95 = percentile(plainFrames, 0.95);
  report(
    `  scrolling frames through 600 entries: p95 ${ms(p95)}, p50 ${ms(percentile(frames, 0.5))}; plain page p95 ${ms(plainP95)}; ` +
      `${(p95 / plainP95).toFixed(2)}x (aim: at most 1.2x: ${verdict(p95 / plainP95 <= 1.2)})`,
  );
  aim({
    subject: "p95 of the scrolling frames through 600 entries against the plain page's",
    figure: `${(p95 / plainP95).toFixed(2)}x (${ms(p95)} against ${ms(plainP95)})`,
    aim: 'at most 1.2x',
    met: p95 / plainP95 <= 1.2,
  });
}

if (!existsSync(lumoBin)) {
  console.error(`no lumo program at ${lumoBin}: build it (scripts/bench) or set LUMO_BIN`);
  process.exit(1);
}
const browser = await launchBrowser();
try {
  if (parts.has('rows')) for (const count of sizes) await firstRows(browser, count);
  let traced = parts.has('reads');
  try {
    if (traced) execFileSync('strace', ['-V'], { stdio: 'ignore' });
  } catch {
    traced = false;
    report('  record reads: strace is not installed, not counted');
    aim({ subject: 'record reads of the start and hub load', figure: 'not measured: strace is not installed', aim: 'at most 1', met: false });
  }
  if (traced) for (const count of sizes) await recordReads(browser, count);
  if (parts.has('transcript')) await transcriptFigures(browser);
} finally {
  await browser.close();
}
console.log('\nThe hub against its peers:');
for (const line of lines) console.log(line);
