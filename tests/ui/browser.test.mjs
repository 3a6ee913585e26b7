// End-to-end tests of the front end against `lumo --headless` in headless Chromium: every window's
// page loads, calls the core and hears its events; the server refuses strangers and listens on
// loopback only. Screenshots of every window's page go to LUMO_UI_SCREENSHOTS (or build/).

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { kLabels, launchBrowser, listeningAddresses, pageUrl, recordingServer, repoRoot, request, startLumo } from './lumo.mjs';

const kViews = { main: 'notch' };
const kCsp =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ws://127.0.0.1:*; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
// The words for the desktop's things that only a Windows build's pages show.
const kWindowsWords = /Show in Explorer|File Explorer|Recycle Bin|Git for Windows|\bthis PC\b|git\.exe/i;
const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');

let lumo;
let browser;

before(async () => {
  lumo = await startLumo();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
});

/** Opens a window's page and records everything that went wrong on it. */
async function openPage(label) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (req) => problems.push(`request failed: ${req.url()} ${req.failure()?.errorText}`));
  page.on('response', (res) => {
    if (res.status() >= 400) problems.push(`HTTP ${res.status()}: ${res.url()}`);
  });
  await page.goto(pageUrl(lumo, label));
  await page.waitForSelector(`main[data-view="${kViews[label] ?? label}"]`, { state: 'attached' });
  return { page, problems };
}

// The page's own bridge module, which the tests import in the page to call the core as a view does.
// Relative to the page's address, like every URL of the page: the page's files live under its
// secret prefix.
const kBridge = 'assets/bridge.js';

describe('every window page', () => {
  for (const label of kLabels) {
    test(`${label}: loads its view, calls the core and leaves the token out of the address`, async () => {
      const { page, problems } = await openPage(label);
      try {
        assert.equal(await page.title(), 'Lumo');
        const address = new URL(page.url());
        assert.equal(address.searchParams.get('token'), null);
        assert.equal(address.searchParams.get('label'), label);

        // Nothing drawn means a see-through window.
        const backgrounds = await page.evaluate(() =>
          [document.documentElement, document.body].map((e) => getComputedStyle(e).backgroundColor),
        );
        assert.deepEqual(backgrounds, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);

        // The page learnt the system from the core's script, so it names the desktop's things in
        // Linux words (as the views that show them are built), never in Windows ones.
        assert.equal(await page.evaluate(() => window.__LUMO_SYSTEM__), 'linux');
        const text = await page.evaluate(() => `${document.title}\n${document.body.innerText}`);
        assert.doesNotMatch(text, kWindowsWords);

        const logged = await page.evaluate(
          async ({ kBridge, line }) => (await import(new URL(kBridge, location.href).href)).invokeCommand('js_log', { line }),
          { kBridge, line: `hello from ${label}` },
        );
        assert.equal(logged, null);
        const refused = await page.evaluate(async (kBridge) =>
          (await import(new URL(kBridge, location.href).href)).invokeCommand('js_log', {}).then(
            () => 'resolved',
            (e) => (e instanceof Error ? `Error: ${e.message}` : 'not an Error'),
          ),
        kBridge);
        assert.match(refused, /^Error: .+/);

        mkdirSync(screenshots, { recursive: true });
        await page.screenshot({ path: path.join(screenshots, `${label}.png`), omitBackground: true });
        assert.deepEqual(problems, []);
      } finally {
        await page.close();
      }
    });
  }

  test('a reload keeps working without the token in the address', async () => {
    const { page, problems } = await openPage('hub');
    try {
      await page.reload();
      await page.waitForSelector('main[data-view="hub"]', { state: 'attached' });
      const logged = await page.evaluate(
        async (kBridge) => (await import(new URL(kBridge, location.href).href)).invokeCommand('js_log', { line: 'after reload' }),
        kBridge,
      );
      assert.equal(logged, null);
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });
});

test('a page opened at localhost works like one at 127.0.0.1', async () => {
  const page = await browser.context.newPage();
  try {
    const url = new URL(pageUrl(lumo, 'hub'));
    url.hostname = 'localhost';
    await page.goto(url.href);
    await page.waitForSelector('main[data-view="hub"]', { state: 'attached' });
    assert.equal(new URL(page.url()).hostname, 'localhost');
    const logged = await page.evaluate(
      async (kBridge) => (await import(new URL(kBridge, location.href).href)).invokeCommand('js_log', { line: 'localhost' }),
      kBridge,
    );
    assert.equal(logged, null);
  } finally {
    await page.close();
  }
});

test('a page from an earlier start says which address to open', async () => {
  const page = await browser.context.newPage();
  try {
    const answer = await page.goto(`http://127.0.0.1:${lumo.port}/p/${'0'.repeat(64)}/?label=hub`);
    assert.equal(answer.status(), 403);
    assert.match(await page.textContent('body'), /Open the address Lumo printed/);
  } finally {
    await page.close();
  }
});

test('the address Lumo prints opens the notch bar', async () => {
  const page = await browser.context.newPage();
  try {
    await page.goto(lumo.url);
    await page.waitForSelector('main[data-view="notch"]', { state: 'attached' });
    assert.equal(new URL(page.url()).searchParams.get('token'), null);
  } finally {
    await page.close();
  }
});

test('the wordmark font loads under the page policy', async () => {
  const { page, problems } = await openPage('main');
  try {
    const faces = await page.evaluate(() => document.fonts.load('expanded 800 16px Saira').then((f) => f.length));
    assert.equal(faces, 1);
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});

describe('events through the core', () => {
  test('an event emitted in one window reaches every window, the sender included', async () => {
    const hub = await openPage('hub');
    const board = await openPage('board');
    try {
      const listen = (page) =>
        page.evaluate(async (kBridge) => {
          const bridge = await import(new URL(kBridge, location.href).href);
          await new Promise((subscribed) => {
            window.__heard = new Promise((heard) =>
              bridge.listenOnce('lumo://browser-test', (e) => heard(e.payload)).then(subscribed),
            );
          });
        }, kBridge);
      await listen(hub.page);
      await listen(board.page);
      await board.page.evaluate(
        async (kBridge) => (await import(new URL(kBridge, location.href).href)).emit('lumo://browser-test', { from: 'board', n: 1 }),
        kBridge,
      );
      const heard = (page) => page.evaluate(() => window.__heard);
      assert.deepEqual(await heard(hub.page), { from: 'board', n: 1 });
      assert.deepEqual(await heard(board.page), { from: 'board', n: 1 });
      assert.deepEqual([...hub.problems, ...board.problems], []);
    } finally {
      await hub.page.close();
      await board.page.close();
    }
  });
});

describe('the server', () => {
  test('sends the page on under its prefix, and serves the page, its files and its script there only', async () => {
    const sentOn = await request(lumo.port, { path: `/?token=${lumo.token}&label=hub` });
    assert.equal(sentOn.status, 303);
    assert.equal(sentOn.headers['set-cookie'], undefined);
    const location = sentOn.headers.location;
    const match = /^(\/p\/[0-9a-f]{64})\/\?token=([0-9a-f]{64})&label=hub$/.exec(location);
    assert.ok(match, `sent on to ${location}`);
    const [, prefix, token] = match;
    assert.equal(token, lumo.token);

    const page = await request(lumo.port, { path: location });
    assert.equal(page.status, 200);
    assert.equal(page.headers['set-cookie'], undefined);
    assert.equal(page.headers['content-security-policy'], kCsp);
    const html = page.body.toString();
    const init = html.search(/<script[^>]*src="\.\/lumo-init\.js"/);
    const entry = html.search(/<script type="module"[^>]*src="\.\/assets\/index-/);
    assert.ok(init >= 0 && entry > init, 'the page loads lumo-init.js before its module entry, both relative');
    assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, 'no inline script');

    const script = await request(lumo.port, { path: `${prefix}/lumo-init.js` });
    assert.equal(script.status, 200);
    assert.match(script.body.toString(), /__LUMO_PRODUCT__/);
    // The core names its system once; the pages pick their words for the desktop's things by it.
    assert.match(script.body.toString(), /window\.__LUMO_SYSTEM__ = "linux";/);
    // And that the pages show in a browser, with no window of Lumo's on the desktop.
    assert.match(script.body.toString(), /window\.__LUMO_BROWSER__ = true;/);
    const bridge = await request(lumo.port, { path: `${prefix}/assets/bridge.js` });
    assert.equal(bridge.status, 200);
    const socket = await request(lumo.port, { path: `/bridge?token=${lumo.token}&label=main`, upgrade: true });
    assert.equal(socket.status, 101);
  });

  test('another server on 127.0.0.1 learns no secret of a page the browser has open', async () => {
    // Browsers send the cookies of 127.0.0.1 to every port: nothing of Lumo's may be among them.
    const other = await recordingServer();
    const { page, problems } = await openPage('hub');
    try {
      const key = /^\/p\/([0-9a-f]{64})\//.exec(new URL(page.url()).pathname)?.[1];
      assert.ok(key, `the page lives under its prefix: ${page.url()}`);
      const probe = await browser.context.newPage();
      await probe.goto(`http://127.0.0.1:${other.port}/probe`);
      await probe.evaluate((port) => fetch(`http://127.0.0.1:${port}/fetched`, { credentials: 'include' }), other.port);
      await probe.close();
      assert.ok(other.requests.length >= 2, `the other server was reached: ${other.requests.length}`);
      for (const seen of other.requests) {
        assert.equal(seen.headers.cookie, undefined, `a cookie reached another port: ${seen.headers.cookie}`);
        const text = JSON.stringify(seen);
        assert.ok(!text.includes(lumo.token) && !text.includes(key), `a secret reached another port: ${text}`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
      await other.close();
    }
  });

  const port = () => lumo.port;
  const good = () => `/?token=${lumo.token}&label=main`;
  const refusals = [
    ['a page without the token', () => ({ path: '/?label=main' })],
    ['a page with a wrong token', () => ({ path: '/?token=wrong&label=main' })],
    ['an asset outside the page prefix', () => ({ path: '/assets/bridge.js' })],
    ['an asset with the token as a cookie', () => ({ path: '/assets/bridge.js', headers: { cookie: `lumo_token=${lumo.token}` } })],
    ['an asset under a wrong page prefix', () => ({ path: `/p/${'0'.repeat(64)}/assets/bridge.js` })],
    ['the page script outside the page prefix', () => ({ path: '/lumo-init.js' })],
    ['a page with a foreign Origin', () => ({ path: good(), headers: { origin: 'http://evil.example' } })],
    ['a page with a foreign Host', () => ({ path: good(), headers: { host: `evil.example:${port()}` } })],
    ['a page with the Host of another port', () => ({ path: good(), headers: { host: `127.0.0.1:${port() + 1}` } })],
    ['a bridge upgrade without the token', () => ({ path: '/bridge?label=main', upgrade: true })],
    ['a bridge upgrade with a wrong token', () => ({ path: '/bridge?token=wrong&label=main', upgrade: true })],
    // A page whose socket won't open asks this to learn whether its token is from an earlier start.
    ['a plain request of the bridge with a wrong token', () => ({ path: '/bridge?token=wrong&label=main' })],
    [
      'a bridge upgrade with a foreign Origin',
      () => ({ path: `/bridge?token=${lumo.token}&label=main`, upgrade: true, headers: { origin: 'http://evil.example' } }),
    ],
    [
      'a bridge upgrade with a foreign Host',
      () => ({ path: `/bridge?token=${lumo.token}&label=main`, upgrade: true, headers: { host: `evil.example:${port()}` } }),
    ],
  ];
  for (const [name, make] of refusals) {
    test(`refuses ${name} with 403`, async () => {
      const answer = await request(lumo.port, make());
      assert.equal(answer.status, 403);
      assert.equal(answer.headers['set-cookie'], undefined);
    });
  }

  test('answers a plain request of the bridge with the right token without a refusal', async () => {
    const answer = await request(lumo.port, { path: `/bridge?token=${lumo.token}&label=main` });
    assert.equal(answer.status, 303);
  });

  test('listens on the loopback address only', () => {
    const addresses = listeningAddresses(lumo.pid);
    assert.ok(addresses.includes(`127.0.0.1:${lumo.port}`), `listening on ${addresses}`);
    for (const address of addresses) assert.match(address, /^127\.0\.0\.1:\d+$/);
  });
});

test('no secret reaches the log, traced requests included', () => {
  const stderr = lumo.stderr();
  assert.ok(stderr.includes('[shell] '), 'the bridge traced its requests');
  assert.ok(!stderr.includes(lumo.token), 'the token is in the log');
  assert.doesNotMatch(stderr, /\/p\/[0-9a-f]{64}/, 'a page key is in the log');
});
