// Opening the settings in the hub, beside a blank page in the same run: starts `lumo --headless`,
// and in each round loads a blank page from a plain server on 127.0.0.1 (from the request to its
// load event), then in the hub presses Settings and times, inside the page, from the click to the
// first frame drawn with the settings' first page in it (the General page, picked in an untimed
// first round); then leaves the settings again. Prints
// both medians, their ratio, and the aim: the settings' first page within 100 ms.
// LUMO_BIN names the program (default: the release build), LUMO_BENCH_REPETITIONS the rounds (10).

import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startLumo } from '../../tests/ui/lumo.mjs';
import { recordAim, verdict } from './aims.mjs';
import { plainServer } from './plainServer.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
// The release build unless LUMO_BIN names another (startLumo runs LUMO_BIN).
process.env.LUMO_BIN ??= path.join(root, 'build/release/src/bin/lumo');
const rounds = Number(process.env.LUMO_BENCH_REPETITIONS ?? 10);
const kAimMs = 100;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
};
const ms = (value) => `${value.toFixed(1)} ms`;

/** A plain server of one blank page. */
function blankServer() {
  return plainServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end('<!doctype html><html><head><meta charset="utf-8"><title>blank</title></head><body></body></html>');
  });
}

/** In the hub page: clicks Settings and resolves with the time to the first frame drawn with the first page's heading. */
function timeSettingsOpen(page) {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Settings');
        if (!button) return reject(new Error('no Settings button'));
        const shown = () => document.querySelector('[data-view="settings"] .page-area h1');
        const started = performance.now();
        const done = () => requestAnimationFrame(() => resolve(performance.now() - started));
        const observer = new MutationObserver(() => {
          if (!shown()) return;
          observer.disconnect();
          done();
        });
        observer.observe(document.body, { childList: true, subtree: true });
        button.click();
        if (shown()) {
          observer.disconnect();
          done();
        }
      }),
  );
}

const lumo = await startLumo({
  timeoutMs: 120_000,
  trace: false,
  prepare: (home) => {
    mkdirSync(path.join(home, '.lumo'), { recursive: true, mode: 0o700 });
    writeFileSync(path.join(home, '.lumo', 'config.json'), JSON.stringify({ onboarded: true }));
  },
});
const blank = await blankServer();
const browser = await launchBrowser();
try {
  const blankPage = await browser.context.newPage();
  const hub = await browser.context.newPage();
  await hub.setViewportSize({ width: 1280, height: 800 });
  await hub.goto(`${lumo.url}&label=hub`);
  await hub.waitForSelector('main[data-view="hub"] nav.sidebar');
  const blanks = [];
  const opens = [];
  // One untimed round first: the first opening also compiles the settings' code.
  for (let round = -1; round < rounds; round++) {
    const started = performance.now();
    await blankPage.goto(blank.url, { waitUntil: 'load' });
    const blankMs = performance.now() - started;
    const openMs = await timeSettingsOpen(hub);
    // The settings open at the page they last showed: the General page, the longest, from here on.
    if (round < 0) {
      await hub.locator('nav[aria-label="Settings"] button', { hasText: 'General' }).click();
      await hub.waitForSelector('[data-view="settings"][data-page="general"] .general-page');
    }
    await hub.keyboard.press('Escape');
    await hub.waitForSelector('[data-view="settings"]', { state: 'detached' });
    if (round < 0) continue;
    blanks.push(blankMs);
    opens.push(openMs);
  }
  const ratio = median(opens) / median(blanks);
  console.log(
    `settings: first page rendered ${ms(median(opens))} (min ${ms(Math.min(...opens))}, max ${ms(Math.max(...opens))})`,
  );
  console.log(
    `blank page: loaded ${ms(median(blanks))} (min ${ms(Math.min(...blanks))}, max ${ms(Math.max(...blanks))})`,
  );
  console.log(
    `ratio ${ratio.toFixed(2)}x of a blank page's load; aim: first page within ${kAimMs} ms: ` +
      verdict(median(opens) <= kAimMs),
  );
  recordAim('settings page', {
    subject: "settings' first page rendered, beside a blank page's load",
    figure: `${ms(median(opens))} (blank page ${ms(median(blanks))}: ${ratio.toFixed(2)}x)`,
    aim: `at most ${kAimMs} ms`,
    met: median(opens) <= kAimMs,
  });
} finally {
  await browser.close();
  await blank.close();
  await lumo.stop();
}
