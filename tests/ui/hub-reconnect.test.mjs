// The hub against `lumo --headless` in headless Chromium when its connection to the core drops:
// what changed while it was down (here a chat renamed by another window) shows once the page is
// connected again, without the window being focused or reloaded.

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
