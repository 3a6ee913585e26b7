// End-to-end test of chat export and the search palette against `lumo --headless` in headless
// Chromium: a chat exported as Markdown and as a web page to the file typed into the page's save
// prompt (the headless shell's stand-in for the system dialog, whose answer the core holds the
// export to), and every chat searched from the palette (Ctrl+K) with a message hit opened in its chat.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeGitProject, openChatInHub, openHubHome, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo, waitShowing } from './lumo.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');
const kStart = Date.UTC(2026, 0, 5, 9, 0, 0);

let browser;
let lumo;
let project;
let other;
let out;

before(async () => {
  browser = await launchBrowser();
  project = makeGitProject();
  other = makeGitProject();
  out = mkdtempSync(path.join(os.tmpdir(), 'lumo-export-'));
  lumo = await startLumo({
    prepare: (home) => {
      writeSettingsFile(home, {
        onboarded: true,
        recent_projects: [
          { folder: project, name: 'shop' },
          { folder: other, name: 'garden' },
        ],
      });
      writeChatOnDisk(home, project, {
        sid: 'chat-login',
        title: 'Fix: the login bug!!',
        entries: [
          {
            kind: 'user',
            ts: kStart,
            text: `Fix ${project}/src/app.ts, the key is api_key=abc123def456`,
          },
          {
            kind: 'tool',
            ts: kStart + 1000,
            tool_kind: 'read',
            text: `${project}/src/app.ts`,
            status: 'completed',
            output: 'secret output',
          },
          { kind: 'thought', ts: kStart + 1500, text: 'thinking hard' },
          {
            kind: 'agent',
            ts: kStart + 2000,
            text: 'Fixed it in `src/app.ts`.',
          },
          {
            kind: 'files',
            ts: kStart + 3000,
            files: [{ path: `${project}/src/app.ts`, added: 2, removed: 1 }],
          },
        ],
      });
      const later = kStart + 3_600_000;
      writeChatOnDisk(home, other, {
        sid: 'chat-garden',
        title: 'Plant care',
        entries: [
          ...Array.from({ length: 30 }, (_, i) => ({
            kind: 'agent',
            ts: later + i * 1000,
            text: `Reply ${i} about watering`,
          })),
          {
            kind: 'user',
            ts: later + 40_000,
            text: 'When do the pineapple plants need water?',
          },
          { kind: 'agent', ts: later + 41_000, text: 'Once a week.' },
        ],
      });
    },
  });
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
  for (const folder of [project, other, out]) if (folder) rmSync(folder, { recursive: true, force: true });
});

async function shot(page, name) {
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({
    path: path.join(screenshots, `export-search-${name}.png`),
  });
}

async function openPalette(page) {
  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Search' });
  await palette.waitFor();
  return palette;
}

describe('chat export and the search palette', () => {
  test('a chat exports as Markdown or a web page only to the file picked in the save prompt', async () => {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    try {
      await openChatInHub(page, project, 'chat-login');
      let palette = await openPalette(page);
      await palette.getByLabel('Search').fill('export this chat as mark');
      // Actions are not among the first filters: the hint offers them, Ctrl+3 shows them.
      await palette.getByText('Also 1 in Actions — Ctrl+3 to show').waitFor();
      await page.keyboard.press('Control+3');
      await palette.getByRole('option', { name: /Export this chat as Markdown/ }).click();

      const ask = page.getByRole('dialog', { name: 'Export as Markdown' });
      const field = ask.getByLabel('File path');
      await waitShowing(field, async () => `the window: ${JSON.stringify(await page.locator('main').innerText())}`);
      // A fresh home has no Downloads folder: the prompt offers the home itself, under the
      // title's name, and saving there works.
      const offered = await field.inputValue();
      assert.match(offered, new RegExp(`^${lumo.home}/fix-the-login-bug-\\d{4}-\\d{2}-\\d{2}\\.md$`));
      await shot(page, 'export-prompt');
      await ask.getByRole('button', { name: 'Save' }).click();
      await page.getByText(`Saved ${path.basename(offered)}`).waitFor();
      assert.ok(existsSync(offered), offered);

      // Once there is one, Downloads is offered; a folder that isn't there is refused, nothing written.
      mkdirSync(path.join(lumo.home, 'Downloads'));
      const exportAgain = async () => {
        palette = await openPalette(page);
        await palette.getByLabel('Search').fill('export this chat as mark');
        // Once the search has answered, the action is the first row: Enter picks it.
        await palette.getByRole('option', { name: /Export this chat as Markdown/, selected: true }).waitFor();
        await palette.getByText('Searching…').waitFor({ state: 'detached' });
        await page.keyboard.press('Enter');
        await field.waitFor();
      };
      await exportAgain();
      assert.match(await field.inputValue(), new RegExp(`^${lumo.home}/Downloads/fix-the-login-bug-\\d{4}-\\d{2}-\\d{2}\\.md$`));
      await field.fill(path.join(out, 'missing', 'notes.md'));
      await ask.getByRole('button', { name: 'Save' }).click();
      await page.getByText("That folder isn't there.").waitFor();
      assert.ok(!existsSync(path.join(out, 'missing')));

      await exportAgain();
      const target = path.join(out, 'notes');
      await field.fill(target);
      await ask.getByRole('button', { name: 'Save' }).click();
      await page.getByText('Saved notes.md').waitFor();
      await shot(page, 'export-saved');

      const md = readFileSync(`${target}.md`, 'utf8');
      const head = `# Fix: the login bug!!\n\n${path.basename(project)} · Claude Code  \nStarted 2026-01-05 `;
      assert.ok(md.startsWith(head), md.slice(0, 200));
      assert.match(md, /^Started 2026-01-05 \d\d:\d\d · last message .* · 2 messages$/m);
      assert.match(
        md,
        /## You · 2026-01-05 \d\d:\d\d\n\nFix src\/app\.ts, the key is api_key=••••\n\n- Read: src\/app\.ts\n\n## Claude Code · /,
      );
      assert.match(md, /Files changed: `src\/app\.ts` \(\+2 −1\)/);
      assert.match(md, /\n---\n_Exported from Lumo · \d{4}-\d\d-\d\d \d\d:\d\d_\n$/);
      for (const hidden of ['thinking hard', 'secret output', 'abc123def456']) assert.ok(!md.includes(hidden), hidden);

      // The same chat as a web page, made by the core: its text escaped, the reply's Markdown
      // rendered, nothing loaded from outside.
      palette = await openPalette(page);
      await palette.getByLabel('Search').fill('export this chat as a web');
      await palette.getByRole('option', { name: /Export this chat as a web page/, selected: true }).waitFor();
      await palette.getByText('Searching…').waitFor({ state: 'detached' });
      await page.keyboard.press('Enter');
      const askPage = page.getByRole('dialog', { name: 'Export as web page' });
      const pageField = askPage.getByLabel('File path');
      await pageField.waitFor();
      await pageField.fill(path.join(out, 'notes'));
      await askPage.getByRole('button', { name: 'Save' }).click();
      await page.getByText('Saved notes.html').waitFor();
      const html = readFileSync(path.join(out, 'notes.html'), 'utf8');
      assert.ok(html.startsWith('<!doctype html>\n<html lang="en">\n<head>\n<meta charset="utf-8">'), html.slice(0, 200));
      assert.match(html, /<title>Fix: the login bug!!<\/title>/);
      assert.match(html, /<div class="you"><div class="who">You · 2026-01-05 \d\d:\d\d<\/div>Fix src\/app\.ts, the key is api_key=••••<\/div>/);
      assert.match(html, /<ul class="steps"><li><b>Read<\/b> src\/app\.ts<\/li><\/ul>/);
      assert.match(html, /<div class="agent"><p>Fixed it in <code>src\/app\.ts<\/code>\.<\/p>\n<\/div>/);
      assert.match(html, /<p class="files">Files changed: <code>src\/app\.ts<\/code> <span class="add">\+2<\/span> <span class="del">−1<\/span><\/p>/);
      assert.ok(!/<(script|link|img)\b/.test(html), 'nothing loaded from outside');
      for (const hidden of ['thinking hard', 'secret output', 'abc123def456']) assert.ok(!html.includes(hidden), hidden);

      // The page itself can't write elsewhere: only the file its save dialog answered with.
      const refused = await page.evaluate(
        async (elsewhere) => {
          const bridge = await import(new URL('assets/bridge.js', location.href).href);
          try {
            await bridge.invokeCommand('chat_export_save', {
              path: elsewhere,
              body: 'x',
            });
            return 'written';
          } catch (error) {
            return error.message;
          }
        },
        path.join(out, 'elsewhere.md'),
      );
      assert.equal(refused, 'Pick where to save it.');
      assert.ok(!existsSync(path.join(out, 'elsewhere.md')));
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test('the palette searches every chat and opens a message hit in its chat', async () => {
    const page = await browser.context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(pageUrl(lumo, 'hub'));
    await page.waitForSelector('main[data-view="hub"] nav.sidebar');
    try {
      const palette = await openPalette(page);
      // With no text: chats of every project, the actions and the settings.
      await palette.getByRole('group', { name: 'Chats' }).getByText('Plant care').waitFor();
      await palette.getByRole('group', { name: 'Chats' }).getByText('Fix: the login bug!!').waitFor();
      await palette.getByRole('group', { name: 'Actions' }).waitFor();

      await palette.getByLabel('Search').fill('watering');
      const messages = palette.getByRole('group', { name: 'Messages' });
      await messages.getByText('Show all 30').waitFor();
      assert.equal(await messages.getByRole('option').count(), 9);
      await shot(page, 'palette-messages');

      // Messages off: the hint tells how many there are and how to show them.
      await page.keyboard.press('Control+2');
      await palette.getByText('Also 30 in Messages — Ctrl+2 to show').waitFor();
      await page.keyboard.press('Control+2');

      await palette.getByLabel('Search').fill('pineapple');
      const hit = messages.getByRole('option', { name: /pineapple/ });
      await hit.waitFor();
      await hit.click();
      await palette.waitFor({ state: 'detached' });
      await page.waitForSelector('[data-testid="chat"][data-sid="chat-garden"]');
      await page.getByText('When do the pineapple plants need water?').waitFor();

      // A settings hit opens its page.
      const again = await openPalette(page);
      await again.getByLabel('Search').fill('mic');
      await page.keyboard.press('Control+4');
      await again.getByRole('group', { name: 'Settings' }).getByText('Settings › Voice').first().waitFor();
      await shot(page, 'palette-settings');
      await page.keyboard.press('Escape');
      await again.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });
});
