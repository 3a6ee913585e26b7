// The hub against `lumo --headless` in headless Chromium when its connection to the core drops:
// what changed while it was down (here a chat renamed by another window) shows once the page is
// connected again, without the window being focused or reloaded; and once Lumo was started anew,
// the pages of the earlier start say that they no longer reach it.

import { rmSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { invoke, makeGitProject, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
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

test('a change made while the connection was down shows once the hub is connected again', async () => {
  const other = await browser.context.newPage();
  await other.goto(pageUrl(lumo, 'hub'));
  await other.waitForSelector('.row.ws .title:text("Second chat")');

  const page = await browser.context.newPage();
  // The page's sockets, kept where the test can close them, and a switch that makes new ones fail
  // to open, as while the core can't be reached.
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
