// The hub's chat list against `lumo --headless` in headless Chromium: the sidebar keeps each
// project's list and takes only what changed (`sessions_changes`), so chats changed, made and
// deleted behind its back, by another window or another process, show after the window is
// focused again, exactly as a fresh load shows them; a long list comes a page first and the rest
// page after page; a chat in a workspace's opened list is renamed from its own menu (Escape keeps
// its name), the menu opening whole inside the window wherever the row is; the other agents'
// chats come 10 at a time with a filter, the recent ones shown by themselves; a chat pinned to the
// top shows in the Pinned list and one pinned in its project at the head of the project; a
// repeating chat is marked; a project's menu takes the project off the list, leaving its chats on
// disk; and while the pointer rests on the list, its order holds. A workspace is archived and
// deleted from its menus.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { invoke, makeGitProject, projectDataKey, writeChatOnDisk } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

const kStart = Date.UTC(2026, 0, 5, 9, 0, 0);
const kChats = 30;

let browser;
let lumo;
let project;

function chatDir(home, sid) {
  return path.join(home, '.lumo', 'projects', projectDataKey(project), 'sessions', sid);
}

/** A chat's record as `home` holds it. */
function readRecord(home, sid) {
  return JSON.parse(readFileSync(path.join(chatDir(home, sid), 'session.json'), 'utf8'));
}

/** A home whose list holds only `folder`, as `name`, with `count` chats a second apart named by `chat(i)`. */
function prepareHome(home, folder, name, count, chat) {
  mkdirSync(path.join(home, '.lumo'), { recursive: true, mode: 0o700 });
  writeFileSync(
    path.join(home, '.lumo', 'config.json'),
    JSON.stringify({ onboarded: true, recent_projects: [{ folder, name, last_used: 1 }] }),
  );
  for (let i = 0; i < count; i++) {
    const ts = kStart + i * 1000;
    writeChatOnDisk(home, folder, { ...chat(i), entries: [{ kind: 'user', ts, text: `Request ${i}` }] });
  }
}

/** A new 1280 × 800 page showing `server`'s hub; `setUp` sees the page before it loads. */
async function openHub(server = lumo, setUp = () => {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  setUp(page);
  await page.goto(pageUrl(server, 'hub'));
  return page;
}

/** Makes the project the active one again and reloads the page; the answer to making it active. */
async function showProject(page) {
  await page.waitForSelector('main[data-view="hub"] nav.sidebar');
  const active = await invoke(page, 'lumo_set_active', { folder: project });
  await page.reload();
  return active;
}

before(async () => {
  browser = await launchBrowser();
  project = makeGitProject();
  lumo = await startLumo({
    prepare: (home) => prepareHome(home, project, 'listed', kChats, (i) => ({ sid: `chat-${i}`, title: `Chat number ${i}` })),
  });
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
  if (project) rmSync(project, { recursive: true, force: true });
});

/** The titles the root workspace's chat list shows, opened in full. */
async function listedTitles(page) {
  const toggle = page.locator('.row.ws .count').first();
  if ((await toggle.getAttribute('title'))?.startsWith('Show')) await toggle.click();
  for (let more = page.locator('button.more'); await more.count(); ) await more.first().click();
  return page.$$eval('.row.chat .title', (els) => els.map((el) => el.textContent));
}

async function focusAgain(page) {
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
}

test('chats changed, made and deleted behind the hub show after a focus, as a fresh load shows them', async () => {
  const page = await openHub();
  await page.waitForSelector('.row.ws .title:text("Chat number 29")');
  assert.equal((await listedTitles(page)).length, kChats);

  // Another process renames one chat and brings it to the top, makes one and deletes one.
  const renamed = JSON.parse(JSON.stringify({ id: 'chat-3', folder: project, harness: 'codex', title: 'Renamed elsewhere', status: 'idle', created: kStart, updated: kStart + 99_000, last_sent: kStart + 99_000 }));
  writeFileSync(path.join(chatDir(lumo.home, 'chat-3'), 'session.json'), `${JSON.stringify(renamed, null, 2)}\n`);
  writeChatOnDisk(lumo.home, project, { sid: 'chat-new', title: 'Made elsewhere', entries: [{ kind: 'user', ts: kStart + 50_000, text: 'Hi' }] });
  rmSync(chatDir(lumo.home, 'chat-7'), { recursive: true, force: true });
  // Off the list: while the pointer rests on it, its order holds.
  await page.mouse.move(900, 400);
  await focusAgain(page);
  await page.waitForSelector('.row.ws .title:text("Renamed elsewhere")');
  const kept = await listedTitles(page);
  assert.equal(kept[0], 'Renamed elsewhere');
  assert.equal(kept[1], 'Made elsewhere');
  assert.ok(!kept.includes('Chat number 7'), 'the deleted chat is still listed');
  assert.ok(!kept.includes('Chat number 3'), 'the renamed chat shows its old title');
  assert.equal(kept.length, kChats);

  // A page loaded afresh shows the same list.
  const fresh = await openHub();
  await fresh.waitForSelector('.row.ws .title:text("Renamed elsewhere")');
  assert.deepEqual(await listedTitles(fresh), kept);
  await fresh.close();

  // "Remove from list" in the project's menu: the project leaves the list, its chats stay. The
  // list, scrolled down by the chats opened above, goes back to its top first: a scroll closes the
  // menu, and the click would otherwise scroll the project's head into view as the menu opens.
  await page.locator('.projects').evaluate(
    (list) =>
      new Promise((resolve) => {
        list.scrollTop = 0;
        requestAnimationFrame(() => requestAnimationFrame(resolve));
      }),
  );
  await page.locator(`.project[data-folder="${project}"] .project-head`).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Remove from list' }).click();
  await page.locator(`.project[data-folder="${project}"]`).waitFor({ state: 'detached' });
  await page.getByText('No projects yet. Open a folder or clone a repo.').waitFor();
  const config = JSON.parse(readFileSync(path.join(lumo.home, '.lumo', 'config.json'), 'utf8'));
  assert.deepEqual(config.recent_projects, []);
  assert.ok(existsSync(path.join(chatDir(lumo.home, 'chat-0'), 'session.json')), "the project's chats stay on disk");
  await page.close();
});

test("a chat in a workspace's opened list is renamed from its menu, and Escape keeps its name", async () => {
  const renames = [];
  const page = await openHub(lumo, (opened) =>
    opened.on('websocket', (socket) =>
      socket.on('framesent', ({ payload }) => {
        const frame = JSON.parse(String(payload));
        if (frame.cmd === 'session_rename') renames.push(frame.args.title);
      }),
    ),
  );
  // The project comes back to the list the test above took it off.
  assert.deepEqual(await showProject(page), { ok: true, value: null });
  await page.locator('.row.ws .count').first().click();
  const row = page.locator('.row.chat[data-sid="chat-25"]');
  await row.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Rename' }).click();
  const field = row.getByRole('textbox', { name: 'New name' });
  assert.equal(await field.inputValue(), 'Chat number 25');
  await field.fill('Renamed from the list');
  await field.press('Enter');
  await page.locator('.row.chat .title:text("Renamed from the list")').waitFor();
  assert.equal(readRecord(lumo.home, 'chat-25').title, 'Renamed from the list');

  // Escape ends the rename with the name as it was, whatever was typed.
  await row.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Rename' }).click();
  await field.fill('Typed then cancelled');
  await field.press('Escape');
  await field.waitFor({ state: 'detached' });
  // A command sent after it is answered: a rename sent as the field went would have gone before it.
  assert.equal((await invoke(page, 'lumo_set_active', { folder: project })).ok, true);
  assert.deepEqual(renames, ['Renamed from the list'], 'one rename for the Enter, none for the Escape');
  assert.equal(await row.locator('.title').innerText(), 'Renamed from the list');
  assert.equal(readRecord(lumo.home, 'chat-25').title, 'Renamed from the list');
  await page.close();
});

test("a chat row's menu opened low in the window opens upwards, all of it inside the window", async () => {
  const page = await openHub();
  // The project comes back to the list the first test took it off.
  await showProject(page);
  await page.locator('.row.ws .count').first().click();
  const low = page.locator('.row.chat').last();
  const sid = await low.getAttribute('data-sid');
  const row = await low.boundingBox();
  assert.ok(row.y > 500, `the last row shown is at ${row.y}`);
  await page.mouse.click(row.x + 40, row.y + row.height / 2, { button: 'right' });
  const menu = await page.getByRole('menu').boundingBox();
  assert.ok(menu.y >= 8 && menu.y + menu.height <= 800 - 8, `the menu spans ${menu.y} to ${menu.y + menu.height}`);
  assert.ok(menu.y + menu.height <= row.y + row.height / 2 + 1, 'the menu did not open upwards from the pointer');
  await page.getByRole('menuitem', { name: 'Archive' }).click();
  await page.locator(`.row.chat[data-sid="${sid}"]`).waitFor({ state: 'detached' });
  await page.close();
});

test("the other agents' chats of a project come 10 at a time, and a filter finds any of them", async () => {
  for (let i = 0; i < 25; i++) {
    const ts = kStart + i * 1000;
    writeChatOnDisk(lumo.home, project, {
      sid: `agent-${i}`,
      title: `Agent chat ${i}`,
      entries: [{ kind: 'user', ts, text: `Asked ${i}` }],
      record: { imported: true, hidden: true },
    });
  }
  const page = await openHub();
  // The project comes back to the list the first test took it off.
  await showProject(page);
  await page.getByRole('button', { name: 'Other chats (25)' }).click();
  const others = page.locator('.row.chat[title*="click to open it here"] .title');
  await page.getByRole('button', { name: 'Show more (15)' }).click();
  await page.getByRole('button', { name: 'Show more (5)' }).click();
  await page.getByRole('button', { name: /^Show more/ }).waitFor({ state: 'detached' });
  assert.equal(await others.count(), 25);
  const filter = page.getByRole('searchbox', { name: 'Filter chats' });
  await filter.fill('chat 3');
  await page.waitForFunction(() => document.querySelectorAll('.row.chat[title*="click to open it here"]').length === 1);
  assert.deepEqual(await others.allInnerTexts(), ['Agent chat 3']);
  await filter.fill('nothing like it');
  await page.getByText('No chat matches.').waitFor();
  await page.close();
});

test('a chat pinned to the top and one pinned in its project show where they belong; a recent chat of another agent shows by itself', async () => {
  writeChatOnDisk(lumo.home, project, {
    sid: 'recent-agent',
    harness: 'codex',
    title: 'Recent agent chat',
    entries: [{ kind: 'user', ts: Date.now() - 2 * 3_600_000, text: 'Asked lately' }],
    record: { imported: true, hidden: true },
  });
  const page = await openHub();
  // The project comes back to the list the first test took it off.
  await showProject(page);
  const block = page.locator(`.project[data-folder="${project}"]`);

  // The recent chat of another agent, outside the toggle that holds the older ones.
  const recent = block.locator('.row.chat[data-sid="recent-agent"]');
  await recent.waitFor();
  assert.equal(await recent.getAttribute('title'), 'Recent agent chat — made in Codex; click to open it here');
  assert.equal(await recent.locator('.meta').innerText(), 'Codex · 2h');
  await block.getByRole('button', { name: 'Other chats (25)' }).waitFor();

  await block.locator('.row.ws .count').first().click();
  const pinFrom = async (sid, item) => {
    await block.locator(`.row.chat[data-sid="${sid}"]`).last().click({ button: 'right' });
    await page.getByRole('menuitem', { name: item }).click();
  };
  await pinFrom('chat-24', 'Pin to top');
  const top = page.getByTestId('pinned').locator('.row.chat[data-sid="chat-24"]');
  await top.waitFor();
  assert.equal(await top.locator('.meta').innerText(), `${path.basename(project)} · Claude Code`);
  await pinFrom('chat-23', 'Pin in project');
  // The chat pinned in the project heads the project's rows, before its workspaces.
  await page.waitForFunction(
    (folder) => document.querySelector(`.project[data-folder="${folder}"] .row`)?.getAttribute('data-sid') === 'chat-23',
    project,
  );
  assert.match(await block.locator('.row').first().locator('.meta').innerText(), /^Claude Code · \d+d$/);
  assert.equal(await page.getByTestId('pinned').locator('.row').count(), 1);
  // A loop in the chat marks its rows and its workspace's.
  const started = await invoke(page, 'loop_start', { folder: project, sid: 'chat-23', arg: '2h check the deploy' });
  assert.equal(started.ok, true, started.error);
  const mark = block.locator('.row.chat[data-sid="chat-23"]').first().locator('.loop-mark');
  await mark.waitFor();
  assert.equal(await mark.getAttribute('title'), 'Repeats every 2 h: check the deploy');
  assert.equal(await block.locator('.row.ws .loop-mark').getAttribute('title'), 'Repeats every 2 h: check the deploy');
  await invoke(page, 'loop_stop', { folder: project, sid: 'chat-23' });
  await mark.waitFor({ state: 'detached' });
  const records = ['chat-24', 'chat-23'].map((sid) => readRecord(lumo.home, sid));
  assert.deepEqual(records.map((r) => r.pinned), ['top', 'project']);

  // Unpinned from its row in the Pinned list, the list goes.
  await top.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Unpin' }).click();
  await page.getByTestId('pinned').waitFor({ state: 'detached' });
  await page.close();
});

test("with the pointer on the list, a chat's new activity waits for the pointer to leave; More actions opens and closes its menu", async () => {
  const page = await openHub();
  await showProject(page);
  const block = page.locator(`.project[data-folder="${project}"]`);
  await block.locator('.row.ws .count').first().click();
  const order = () => block.locator('.row.ws ~ .row.chat').evaluateAll((rows) => rows.map((row) => row.dataset.sid));
  const before = await order();
  assert.notEqual(before[0], 'chat-5');

  // Another process brings an old chat to the top while the pointer rests on the list.
  await page.locator('nav.sidebar .nav').hover();
  const record = readRecord(lumo.home, 'chat-5');
  const bumped = { ...record, title: 'Bumped', updated: kStart + 500_000, last_sent: kStart + 500_000 };
  writeFileSync(path.join(chatDir(lumo.home, 'chat-5'), 'session.json'), JSON.stringify(bumped));
  await focusAgain(page);
  await block.locator('.row.ws .title:text("Bumped")').waitFor();
  assert.deepEqual(await order(), before);
  await page.mouse.move(900, 400);
  await page.waitForFunction(
    (folder) => document.querySelector(`.project[data-folder="${folder}"] .row.ws ~ .row.chat`)?.dataset.sid === 'chat-5',
    project,
  );

  // A row's More actions: the menu's right edge at the button's, 4 px below it; pressed again, it closes.
  const row = block.locator('.row.chat[data-sid="chat-5"]');
  await row.hover();
  const button = row.getByRole('button', { name: 'More actions' });
  await button.click();
  const [box, menu] = [await button.boundingBox(), await page.getByRole('menu').boundingBox()];
  assert.ok(Math.abs(menu.x + menu.width - (box.x + box.width)) <= 1, `menu ${JSON.stringify(menu)}, button ${JSON.stringify(box)}`);
  assert.ok(Math.abs(menu.y - (box.y + box.height + 4)) <= 1, `menu ${JSON.stringify(menu)}, button ${JSON.stringify(box)}`);
  await button.click();
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal(await page.getByRole('menu').count(), 0);
  await page.close();
});

test('a workspace is archived and deleted from its menus after asking; the root offers neither', async () => {
  const page = await openHub();
  await page.waitForSelector('main[data-view="hub"] nav.sidebar');
  await invoke(page, 'lumo_set_active', { folder: project });
  const made = await invoke(page, 'workspace_create', { folder: project });
  assert.equal(made.ok, true, made.error);
  const { id, name, branch } = made.value;
  await page.reload();
  const block = page.locator(`.project[data-folder="${project}"]`);
  const row = block.locator(`.row.ws[data-ws="${id}"]`);
  await row.waitFor();

  const items = async () => page.getByRole('menu').getByRole('menuitem').allInnerTexts();
  await block.locator('.row.ws[data-ws="main"]').click({ button: 'right' });
  assert.deepEqual(await items(), ['Pin to top', 'Pin in project', 'Rename', 'Export as Markdown…', 'Export as web page…', 'Copy as Markdown']);
  await page.keyboard.press('Escape');

  await row.click({ button: 'right' });
  assert.deepEqual(await items(), ['Pin to top', 'Pin in project', 'Rename', 'Archive', 'Delete']);
  await page.getByRole('menuitem', { name: 'Archive' }).click();
  const question = page.getByRole('alertdialog');
  assert.equal(
    await question.locator('.text').innerText(),
    `Archive "${name}" (${branch})? Files are snapshotted and the worktree removed; you can restore it later.`,
  );
  await question.getByRole('button', { name: 'Archive' }).click();
  await row.waitFor({ state: 'detached' });

  await block.getByRole('button', { name: /^Archived \(\d+\)$/ }).click();
  const archived = block.locator(`.row.archived[data-ws="${id}"]`);
  await archived.click({ button: 'right' });
  assert.deepEqual(await items(), ['Restore', 'Delete']);
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  assert.equal(
    await question.locator('.text').innerText(),
    `Delete the archived workspace "${name}"? Its branch ${branch}, its saved files and its chats are removed. This can't be undone.`,
  );
  await question.getByRole('button', { name: 'Delete' }).click();
  await archived.waitFor({ state: 'detached' });
  const listed = await invoke(page, 'workspaces_list', { folder: project });
  assert.ok(!listed.value.some((ws) => ws.id === id), 'the workspace is still listed');
  await page.close();
});

test("a long list comes a page first, the chats it shows first, then the rest page after page", async () => {
  const kLong = 450;
  const long = makeGitProject();
  const other = await startLumo({
    prepare: (home) => {
      prepareHome(home, long, 'long', kLong, (i) => ({ sid: `long-${i}`, title: `Long chat ${i}` }));
      // The oldest chat, pinned: shown from the first page on, wherever it is in the list.
      const pinned = { id: 'long-0', folder: long, harness: 'claude', title: 'Pinned long ago', status: 'idle', created: kStart, updated: kStart, last_sent: kStart, pinned: 'top', pinned_at: 1 };
      writeFileSync(path.join(home, '.lumo', 'projects', projectDataKey(long), 'sessions', 'long-0', 'session.json'), JSON.stringify(pinned));
    },
  });
  try {
    // The chat lists' answers as the page gets them.
    const lists = [];
    const page = await openHub(other, (opened) =>
      opened.on('websocket', (socket) =>
        socket.on('framereceived', ({ payload }) => {
          const frame = JSON.parse(String(payload));
          if (frame.type === 'reply' && frame.ok && frame.value && typeof frame.value === 'object' && 'gone' in frame.value)
            lists.push(frame.value);
        }),
      ),
    );
    // The workspace's row shows its latest chat, and its count every chat once the last page is in.
    await page.waitForSelector('.row.ws .title:text("Long chat 449")');
    await page.waitForSelector(`.row.ws .count:text("${kLong}")`);
    assert.ok(lists.length >= 2, `the list came in one answer: ${lists.length}`);
    const [first] = lists;
    assert.equal(first.reset, true);
    assert.ok(first.rows.length < kLong / 2, `the first answer held ${first.rows.length} chats`);
    assert.equal(typeof first.more, 'string');
    assert.ok(first.rows.some((row) => row.id === 'long-0'), 'the pinned chat came later');
    assert.equal(lists.at(-1).more, null);
    assert.equal(new Set(lists.flatMap((list) => list.rows.map((row) => row.id))).size, kLong);
    await page.close();
  } finally {
    await other.stop();
    rmSync(long, { recursive: true, force: true });
  }
});
