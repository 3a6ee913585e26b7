// End-to-end tests of the hub window against `lumo --headless` in headless Chromium, with a
// temporary HOME, a real git project and chats written on disk in the store's format: the hub
// opens, its sidebar shows, a project is added, a chat opens and pages back through its long
// transcript, and a reload finds it as it was. Screenshots of every step go to LUMO_UI_SCREENSHOTS
// (or build/).
// The chat view's own tests follow: agent text that tries to run script, a kind the view does not
// know, a huge tool output, the paging figures of a 50,000-entry chat and the file view, opened
// from Go to file by its key and the palette (which offers it only over a chat).

import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { waitFor } from './fakeBackend.mjs';
import { chatEntries, makeGitProject, writeChatOnDisk } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');
const kBridge = 'assets/bridge.js';

let browser;
let lumo;
let project;
let printedAt;
let firstPage;
const chats = {};

before(async () => {
  browser = await launchBrowser();
  // The page is ready before Lumo starts, as a window is: the first paint counts Lumo's part only.
  firstPage = await browser.context.newPage();
  await page1080(firstPage);
  project = makeGitProject();
  lumo = await startLumo({
    localBinFirst: true,
    prepare: (home) => {
      // No program opens links here (~/.local/bin comes first on the program's PATH).
      mkdirSync(path.join(home, '.local', 'bin'), { recursive: true });
      writeFileSync(path.join(home, '.local', 'bin', 'xdg-open'), '#!/bin/sh\nexit 3\n');
      chmodSync(path.join(home, '.local', 'bin', 'xdg-open'), 0o755);
      chats['chat-long'] = writeChatOnDisk(home, project, { sid: 'chat-long', title: 'A long chat', entries: chatEntries(1000) });
      chats['chat-huge'] = writeChatOnDisk(home, project, { sid: 'chat-huge', title: 'A huge chat', entries: chatEntries(50_000) });
      const hostile = [
        { kind: 'user', ts: 1, text: 'Show me something' },
        {
          kind: 'agent',
          ts: 2,
          text: [
            'Here: <script>window.__pwned = 1</script>',
            '<img src="x" onerror="window.__pwned = 2">',
            '[click me](javascript:window.__pwned=3)',
            '<svg onload="window.__pwned = 4"><script>window.__pwned = 5</script></svg>',
            'and [the docs](https://example.com/docs).',
          ].join('\n\n'),
        },
        { kind: 'agent', ts: 2.5, text: 'The flow:\n\n```mermaid\ngraph TD; A[Start]-->B[<img src=x onerror=window.__pwned=6>]\n```' },
        { kind: 'tool', ts: 3, tool_kind: 'execute', status: 'completed', text: 'cat big.log', output: 'line\n'.repeat(100_000) },
        { kind: 'mystery_kind', ts: 4, text: 'from a newer agent' },
        { kind: 'agent', ts: 5, text: 'x'.repeat(200_000) },
      ];
      chats['chat-hostile'] = writeChatOnDisk(home, project, { sid: 'chat-hostile', title: 'A hostile chat', entries: hostile });
    },
  });
  printedAt = performance.now();
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
  if (project) rmSync(project, { recursive: true, force: true });
});

async function shot(page, name) {
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, `hub-${name}.png`) });
}

function page1080(page) {
  return page.setViewportSize({ width: 1280, height: 800 });
}

describe('the hub against the core', () => {
  let page;
  const problems = [];

  before(async () => {
    page = firstPage;
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  });

  after(async () => {
    await page?.close();
  });

  test('paints soon after Lumo prints its address, before the core has answered anything', async () => {
    // The core's every frame to the page is held until the sidebar shows: a page that waits for
    // data before it paints never shows it. (How soon it shows is the machine's as much as the
    // page's, so the figure is reported against its aim.)
    const held = [];
    let holding = true;
    await page.routeWebSocket(/\/bridge\?/, (socket) => {
      const server = socket.connectToServer();
      server.onMessage((message) => (holding ? held.push([socket, message]) : socket.send(message)));
      socket.onClose((code, reason) => server.close({ code, reason }));
      server.onClose((code, reason) => socket.close({ code, reason }));
    });
    await page.goto(pageUrl(lumo, 'hub'));
    await page.waitForSelector('main[data-view="hub"] nav.sidebar', { state: 'visible' });
    const elapsed = performance.now() - printedAt;
    console.log(`hub first paint: ${elapsed.toFixed(0)} ms after the address was printed (aim: under 1000 ms), with ${held.length} frames of the core held`);
    holding = false;
    for (const [socket, message] of held.splice(0)) socket.send(message);
    await shot(page, '1-open');
  });

  test('shows the sidebar and the home view, and never a blank page', async () => {
    await page.getByRole('button', { name: 'Home' }).waitFor();
    await page.getByRole('button', { name: 'Create', exact: true }).waitFor();
    await page.waitForSelector('[data-testid="home"]');
    const text = await page.evaluate(() => document.body.innerText);
    assert.match(text, /Create workspace/);
    await shot(page, '2-sidebar');
    assert.deepEqual(problems, []);
  });

  test('adds the project through the core', async () => {
    await page.evaluate(
      async ({ kBridge, folder }) => (await import(new URL(kBridge, location.href).href)).invokeCommand('lumo_set_active', { folder }),
      { kBridge, folder: project },
    );
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForSelector(`.project[data-folder="${project}"]`);
    await shot(page, '3-project');
  });

  test('opens a chat made on disk, pages back to its start, and a reload finds it as it was', async () => {
    // The sidebar lists the project from the recent projects the previous step added it to.
    const chat = chats['chat-long'];
    await openChatFromSidebar(page, 'A long chat', 'chat-long');
    await page.waitForSelector(`[data-key="o${chat.entries.at(-1).o}"]`);
    await shot(page, '4-chat');
    await pageBackToStart(page, chat);
    await shot(page, '5-paged-back');
    await page.reload();
    await page.waitForSelector('[data-testid="chat"][data-sid="chat-long"]');
    await page.waitForSelector(`[data-key="o${chat.entries[0].o}"], [data-key="o${chat.entries.at(-1).o}"]`);
    await shot(page, '6-reloaded');
  });
});

/** Scrolls to the top, a page at a time, until the chat's first entry shows. */
async function pageBackToStart(page, chat) {
  const first = `[data-key="o${chat.entries[0].o}"]`;
  while (!(await page.$(first))) {
    const top = await page.evaluate(() => {
      const scroller = document.querySelector('[data-testid="transcript"]');
      const shown = scroller.querySelector('[data-o]')?.dataset.key;
      scroller.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }));
      scroller.scrollTop = 0;
      return shown;
    });
    // The page before comes in above the entry that was first.
    await page.waitForFunction(
      ({ first, top }) => document.querySelector(first) || document.querySelector('[data-testid="transcript"] [data-o]')?.dataset.key !== top,
      { first, top },
    );
  }
  // The window never holds more than its capacity; the newest rows went and say so.
  const rendered = await page.$$eval('[data-testid="transcript"] [data-o]', (els) => els.length);
  assert.ok(rendered <= 600, `${rendered} entries rendered`);
  assert.equal(await page.$('[data-testid="loading-older"]'), null);
  await page.waitForSelector('[data-testid="loading-newer"]');
}

describe('the chat view against the core', () => {
  let page;
  const problems = [];

  before(async () => {
    page = await browser.context.newPage();
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    await page1080(page);
    await page.goto(pageUrl(lumo, 'hub'));
    await page.waitForSelector('main[data-view="hub"] nav.sidebar');
    await page.evaluate(
      async ({ kBridge, folder }) => (await import(new URL(kBridge, location.href).href)).invokeCommand('lumo_set_active', { folder }),
      { kBridge, folder: project },
    );
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForSelector(`.project[data-folder="${project}"]`);
  });

  after(async () => {
    await page?.close();
  });

  test('agent text that tries to run script is shown inert; odd entries show plainly and huge ones folded', async () => {
    await openChatFromSidebar(page, 'A hostile chat', 'chat-hostile');
    await page.waitForSelector('.fallback[data-kind="mystery_kind"]');
    // The diagram is drawn as a picture; its HTML label never runs.
    await page.waitForSelector('.mermaid-block[data-mmd="drawn"] img.diagram', { timeout: 60_000 });
    await shot(page, '7-hostile');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.$$eval('[data-testid="transcript"] script, [data-testid="transcript"] svg:not(.icon), [data-testid="transcript"] img:not(.diagram)', (els) => els.length), 0);
    for (const src of await page.$$eval('img.diagram', (els) => els.map((e) => e.getAttribute('src')))) assert.match(src, /^data:image\/svg\+xml/);
    // The javascript: link is plain text; the web link holds its address and never navigates.
    await page.getByText('click me').click();
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    const docs = page.locator('.web-link', { hasText: 'the docs' });
    assert.equal(await docs.getAttribute('href'), null);
    assert.equal(await docs.getAttribute('data-href'), 'https://example.com/docs');
    const before = page.url();
    await docs.click();
    assert.equal(page.url(), before);
    // The core hands it to the desktop, which has no program for it: the hub says so.
    const unopened = page.getByRole('region', { name: 'Notices' }).getByText(/^Couldn't open the link: /);
    await unopened.waitFor();
    assert.equal(await unopened.innerText(), "Couldn't open the link: no program opens it (xdg-open ended with exit code: 3)");
    // The huge reply is folded behind "Show all".
    assert.ok((await page.getByRole('button', { name: 'Show all' }).count()) >= 1);
    const longest = await page.$$eval('.bubble.agent .md', (els) => Math.max(...els.map((e) => e.textContent.length)));
    assert.ok(longest <= 4100, `a reply of ${longest} characters shown unfolded`);
    assert.deepEqual(problems, []);
  });

  test('a chat of 50,000 entries opens at its last page and pages back quickly', async () => {
    const chat = chats['chat-huge'];
    const lastKey = `o${chat.entries.at(-1).o}`;
    const opened = await page.evaluate(async (lastKey) => {
      const row = [...document.querySelectorAll('.row')].find((r) => r.textContent.includes('A huge chat'));
      const start = performance.now();
      row.click();
      while (!document.querySelector(`[data-key="${lastKey}"]`)) await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - start;
    }, lastKey);
    await shot(page, '8-huge');
    const rendered = await page.$$eval('[data-testid="transcript"] [data-o]', (els) => els.length);
    // A page back counts until its entries are in the page and the next frame starts.
    const { back, oldFirst, oldTop } = await page.evaluate(async () => {
      const scroller = document.querySelector('[data-testid="transcript"]');
      const before = scroller.querySelectorAll('[data-o]').length;
      // Where the first entry shown now lies once the view is at the top: it has to stay there.
      const first = scroller.querySelector('[data-o]');
      const oldTop = first.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const added = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (scroller.querySelectorAll('[data-o]').length <= before) return;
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
      return { back: performance.now() - start, oldFirst: first.dataset.key, oldTop };
    });
    console.log(`50,000-entry chat: last page shown in ${opened.toFixed(0)} ms (aim: under 300 ms), ${rendered} entries rendered; one page back in ${back.toFixed(0)} ms (aim: under 50 ms)`);
    // The whole page comes in, and the entry at the top keeps its place.
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="transcript"] [data-o]').length >= 200);
    await page.waitForTimeout(100);
    const top = await page.$eval(`[data-key="${oldFirst}"]`, (el) => {
      const scroller = document.querySelector('[data-testid="transcript"]');
      return el.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    });
    assert.ok(Math.abs(top - oldTop) <= 1, `the entry at the top moved from ${oldTop} to ${top}`);
    await shot(page, '9-huge-back');
    assert.ok(rendered <= 100, `${rendered} entries rendered for the last page`);
    // Reported against the aims; the bounds only catch what no busy machine explains: rendering
    // the whole chat, or a page, takes many seconds.
    assert.ok(opened < 2000, `the last page showed after ${opened.toFixed(0)} ms`);
    assert.ok(back < 1000, `a page back took ${back.toFixed(0)} ms`);
  });

  test('a file named in a reply opens in the file view, and the chat comes back', async () => {
    await openChatFromSidebar(page, 'A long chat', 'chat-long');
    const link = page.locator('code.file-link[data-path="src/app.ts"]').last();
    await link.waitFor();
    await link.click();
    await page.waitForSelector('[data-testid="file-view"][data-path="src/app.ts"]');
    // The core reads the file: its text in the editor, or the core's reason in plain words.
    await page.waitForSelector('[data-testid="file-view"] .cm-content, [data-testid="file-view"] .note:not(:text("Loading…"))');
    await shot(page, '10-file');
    await page.getByRole('button', { name: 'Back to the chat' }).click();
    await page.waitForSelector('[data-testid="transcript"]');
    // Go to file finds it by part of its name.
    await page.keyboard.press('Control+P');
    await page.getByRole('textbox', { name: 'Go to file' }).fill('app');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid="file-view"][data-path="src/app.ts"]');
    await page.getByRole('button', { name: 'Back to the chat' }).click();
    // The palette's Go to file row takes its query there over the chat; Home, where no Go to file
    // opens, offers neither the row nor the action.
    const palette = page.getByRole('dialog', { name: 'Search' });
    const search = palette.getByRole('textbox', { name: 'Search' });
    await page.keyboard.press('Control+k');
    await search.fill('app');
    await palette.getByRole('option', { name: /Go to file “app”/ }).click();
    assert.equal(await page.getByRole('textbox', { name: 'Go to file' }).inputValue(), 'app');
    await page.getByRole('textbox', { name: 'Go to file' }).press('Escape');
    await page.getByRole('button', { name: 'Home', exact: true }).click();
    await page.waitForSelector('main[data-shown="home"]');
    await page.keyboard.press('Control+k');
    // With the actions shown too (Ctrl+3), "Go " finds Go Home, and no Go to file.
    await page.keyboard.press('Control+3');
    await search.fill('Go ');
    await palette.getByRole('option', { name: /Go Home/ }).waitFor();
    assert.deepEqual(await palette.getByRole('option', { name: /Go to file/ }).allInnerTexts(), []);
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
  });

  test("the outline lists the chat's last requests and brings a picked one to the top of the view", async () => {
    await openChatFromSidebar(page, 'A long chat', 'chat-long');
    const outline = page.getByTestId('outline');
    const bars = outline.getByRole('button', { name: 'Your messages' });
    await bars.hover();
    const list = outline.getByRole('menu');
    // The last ten requests, as the prompt outline setting holds by default.
    assert.deepEqual(await list.getByRole('menuitem').allInnerTexts(), Array.from({ length: 10 }, (_, i) => `Request ${900 + i * 10}`));
    await bars.click();
    assert.equal(await bars.getAttribute('title'), 'Click to close');
    await page.mouse.move(10, 10);
    await list.getByRole('menuitem', { name: 'Request 900' }).click();
    await list.waitFor({ state: 'detached' });
    const gap = () =>
      page.evaluate(() => {
        const scroller = document.querySelector('[data-testid="transcript"]');
        const row = [...scroller.querySelectorAll('.entry')].find((el) => el.textContent.includes('Request 900'));
        return row ? Math.abs(row.getBoundingClientRect().top - scroller.getBoundingClientRect().top) : `no row; ${scroller.querySelectorAll('.entry').length} rows, top ${scroller.scrollTop}`;
      });
    await waitFor('the picked request at the top of the view', async () => { const g = await gap(); return typeof g === 'number' && g < 2; }, { timeoutMs: 10_000, seen: gap });
    // Escape closes a list opened by hovering.
    await bars.hover();
    await list.waitFor();
    await page.keyboard.press('Escape');
    await list.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  });

  test('pages back to the start of a long chat and a reload finds it as it was', async () => {
    const chat = chats['chat-long'];
    await openChatFromSidebar(page, 'A long chat', 'chat-long');
    await page.waitForSelector(`[data-key="o${chat.entries.at(-1).o}"]`);
    await pageBackToStart(page, chat);
    await page.reload();
    await page.waitForSelector('main[data-view="hub"] nav.sidebar');
    // The core's active chat stays what it was.
    await page.waitForSelector('[data-testid="chat"][data-sid="chat-long"]');
    await page.waitForSelector(`[data-key="o${chat.entries.at(-1).o}"]`);
    await shot(page, '11-reloaded');
  });
});

// Opens the chat from its row and waits until the chat view shows that chat: until then the view
// still shows the chat before, whose file links are gone (and an open file with them) once the
// chat changes.
async function openChatFromSidebar(page, title, sid) {
  const row = page.locator('.row', { hasText: title }).first();
  if (!(await row.count())) {
    // The workspace lists its latest chat; the others are behind its chats toggle.
    await page.locator('.row.ws .count').first().click();
  }
  await page.locator('.row', { hasText: title }).first().click();
  await page.waitForSelector(`[data-testid="chat"][data-sid="${sid}"]`);
}
