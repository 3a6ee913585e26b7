// The hub against `lumo --headless` in headless Chromium when its connection to the core drops:
// what changed while it was down (here a chat renamed by another window) shows once the page is
// connected again, without the window being focused or reloaded; and once Lumo was started anew,
// the pages of the earlier start say that they no longer reach it.

import { rmSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { invoke, makeGitProject, openChatInHub, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { kWaitMs, launchBrowser, pageUrl, startLumo } from './lumo.mjs';

const kStart = Date.UTC(2026, 0, 5, 9, 0, 0);

let browser;
let lumo;
let project;

before(async () => {
  browser = await launchBrowser();
  project = makeGitProject();
  lumo = await startLumo({
    prepare: (home) => {
      writeSettingsFile(home, { onboarded: true, recent_projects: [{ folder: project, name: 'listed', last_used: 1 }] });
      for (const [sid, title] of [
        ['chat-a', 'First chat'],
        ['chat-b', 'Second chat'],
      ])
        writeChatOnDisk(home, project, { sid, title, entries: [{ kind: 'user', ts: kStart, text: 'Hello' }] });
    },
  });
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
  if (project) rmSync(project, { recursive: true, force: true });
});

/**
 * A new hub page whose sockets are kept where the test can close them (`window.__sockets`), with a
 * switch (`window.__refuseSockets`) that makes new ones fail to open, as while the core can't be
 * reached.
 */
async function openCuttableHub() {
  const page = await browser.context.newPage();
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    window.__sockets = [];
    window.__refuseSockets = false;
    window.WebSocket = class extends Native {
      constructor(...args) {
        if (window.__refuseSockets) throw new Error('the core cannot be reached');
        super(...args);
        window.__sockets.push(this);
      }
    };
  });
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(pageUrl(lumo, 'hub'));
  return page;
}

test('a change made while the connection was down shows once the hub is connected again', async () => {
  const other = await browser.context.newPage();
  await other.goto(pageUrl(lumo, 'hub'));
  await other.waitForSelector('.row.ws .title:text("Second chat")');

  const page = await openCuttableHub();
  await page.waitForSelector('.row.ws .title:text("Second chat")');
  // The project's chats, listed in full.
  const toggle = page.locator('.row.ws .count').first();
  if ((await toggle.getAttribute('title'))?.startsWith('Show')) await toggle.click();
  await page.waitForSelector('.row.chat .title:text("Second chat")');

  await page.evaluate(() => {
    window.__refuseSockets = true;
    window.__sockets.at(-1).close();
  });
  // Another window renames the chat meanwhile; its events never reach the page.
  const renamed = await invoke(other, 'session_rename', { folder: project, sid: 'chat-b', title: 'Renamed meanwhile' });
  if (!renamed.ok) throw new Error(renamed.error);
  await page.evaluate(() => {
    window.__refuseSockets = false;
  });
  await page.waitForSelector('.row.chat .title:text("Renamed meanwhile")', { timeout: kWaitMs });
  await page.close();
  await other.close();
});

test('a terminal whose shell ended while the connection was down shows as ended, and a key starts a new one', async () => {
  const other = await browser.context.newPage();
  await other.goto(pageUrl(lumo, 'hub'));
  await other.waitForSelector('main[data-view="hub"] nav.sidebar');
  const page = await openCuttableHub();
  await page.waitForSelector('main[data-view="hub"] nav.sidebar');
  await openChatInHub(page, project, 'chat-a');
  const panel = page.locator('[data-testid="bottom-panel"]');
  await page.keyboard.press('Control+Backquote');
  await panel.getByRole('tab', { name: 'Terminal' }).click();
  await page.locator('.term-view[data-view-key^="t:"] .xterm-rows').waitFor();
  const terminals = async () => {
    const listed = await invoke(other, 'term_list', { folder: project, sid: 'chat-a' });
    if (!listed.ok) throw new Error(listed.error);
    return listed.value;
  };
  const [first] = await terminals();

  await page.evaluate(() => {
    window.__refuseSockets = true;
    window.__sockets.at(-1).close();
  });
  // The shell ends meanwhile; its end never reaches the page.
  const typed = await invoke(other, 'term_write', { id: first.id, data: 'exit 7\r' });
  if (!typed.ok) throw new Error(typed.error);
  const deadline = Date.now() + kWaitMs;
  while ((await terminals()).length > 0) {
    if (Date.now() > deadline) throw new Error('the shell never ended');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await page.evaluate(() => {
    window.__refuseSockets = false;
  });
  await page.waitForFunction(
    () => /the shell ended — press a key/.test(document.querySelector('.term-view .xterm-rows')?.textContent ?? ''),
    null,
    { timeout: kWaitMs },
  );
  // A key in it starts a new shell in its place.
  await page.locator('.term-view[data-view-key^="t:"] .xterm').click();
  await page.keyboard.press('x');
  await page.waitForSelector(`.term-view[data-view-key^="t:"]:not([data-view-key="t:${first.id}"])`, {
    timeout: kWaitMs,
  });
  const now = await terminals();
  if (now.length !== 1 || now[0].id === first.id) throw new Error(`the terminals now: ${JSON.stringify(now)}`);
  await page.close();
  await other.close();
});

test('once Lumo was started anew, pages of the earlier start say so and their calls fail at once', async () => {
  const onboarded = (home) => writeSettingsFile(home, { onboarded: true });
  const earlier = await startLumo({ prepare: onboarded });
  let next = null;
  const hub = await browser.context.newPage();
  const bar = await browser.context.newPage();
  try {
    // The hub's sockets, kept where the test can see that the first one closed.
    await hub.addInitScript(() => {
      const Native = window.WebSocket;
      window.__sockets = [];
      window.WebSocket = class extends Native {
        constructor(...args) {
          super(...args);
          window.__sockets.push(this);
        }
      };
    });
    await hub.setViewportSize({ width: 1280, height: 800 });
    await hub.goto(pageUrl(earlier, 'hub'));
    await hub.waitForSelector('main[data-view="hub"] nav.sidebar');
    await bar.goto(pageUrl(earlier, 'main'));
    await bar.waitForSelector('main[data-view="notch"]');
    // The page's own bridge module, loaded while its address is still served.
    const viaPage = (cmd, args) => invoke(hub, cmd, args);
    const ready = await viaPage('lumo_config_get', {});
    if (!ready.ok) throw new Error(ready.error);

    await earlier.stop();
    await hub.waitForFunction(() => window.__sockets[0].readyState === WebSocket.CLOSED, null, { timeout: kWaitMs });
    // A message sent while no Lumo runs waits for the connection, as a restart takes a moment.
    const sent = viaPage('chat_send', { folder: project, text: 'Are you there?', paths: [] });
    next = await startLumo({ prepare: onboarded, port: earlier.port });

    const stale = /This page is from an earlier start of Lumo and can no longer reach it/;
    for (const page of [hub, bar])
      await page.locator('.notices .notice.error .text', { hasText: stale }).waitFor({ timeout: kWaitMs });
    const failed = await sent;
    if (failed.ok || !stale.test(failed.error)) throw new Error(`the waiting message got ${JSON.stringify(failed)}`);
    const started = Date.now();
    const later = await viaPage('lumo_config_get', {});
    if (later.ok || !stale.test(later.error)) throw new Error(`a later call got ${JSON.stringify(later)}`);
    if (Date.now() - started > 10_000) throw new Error('a later call waited before it failed');
  } finally {
    await hub.close();
    await bar.close();
    await earlier.stop();
    await next?.stop();
  }
});
