// End-to-end tests of the file view against `lumo --headless` in headless Chromium, on a real git
// project: a changed file opens with its changes marked, an edit saves with Ctrl+S, a save after
// the file changed on disk asks and "Keep mine" overwrites it, leaving unsaved edits asks first,
// stepping goes to the next changed file, a comment goes into the composer's draft, a file whose
// only change is its line endings opens with the changes off and the note, files too large say
// so, the split layout, the Markdown preview, a changed picture's and an SVG's before and after
// and a deleted file's old text show, and while a real Claude Code turn works in the workspace
// (offline, against the fake model server) the file is read-only until the turn ends.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import zlib from 'node:zlib';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { haveClaude, startFakeModel } from './agentFixtures.mjs';
import { greetingEntries, makeGitProject, openChatInHub, openHubHome, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

const skipAgent = haveClaude() ? false : 'the pinned Claude Code is not installed (scripts/setup)';
const kTurn = 90_000;

/** A PNG picture of `width` × `height` black pixels. */
function png(width, height) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([Buffer.from(type), data])));
    return Buffer.concat([length, Buffer.from(type), data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 0, 0, 0, 0], 8); // 8-bit greyscale
  const rows = Buffer.alloc((width + 1) * height);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** A one-page PDF file that says `text`. */
function pdf(text) {
  const objects = [
    '<</Type/Catalog/Pages 2 0 R>>',
    '<</Type/Pages/Kids[3 0 R]/Count 1>>',
    '<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>',
    null,
    '<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>',
  ];
  const content = `BT /F1 36 Tf 20 100 Td (${text}) Tj ET`;
  objects[3] = `<</Length ${content.length}>>stream\n${content}\nendstream`;
  let out = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj${body}endobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer<</Size ${objects.length + 1}/Root 1 0 R>>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

const svg = (fill) => `<svg xmlns="http://www.w3.org/2000/svg" width="4" height="3"><rect width="4" height="3" fill="${fill}"/></svg>\n`;

const lines = (n, change = {}) =>
  Array.from({ length: n }, (_, i) => change[i + 1] ?? `const line${i + 1} = ${i + 1};`).join('\n') + '\n';

describe('the file view', () => {
  let browser;
  let project;
  let lumo;
  let page;
  let problems;
  let model;
  const sid = randomUUID();

  before(async () => {
    project = makeGitProject();
    const git = (...args) => execFileSync('git', args, { cwd: project });
    writeFileSync(path.join(project, 'src', 'app.ts'), lines(30));
    writeFileSync(path.join(project, 'src', 'util.ts'), 'export const y = 2;\n');
    writeFileSync(path.join(project, 'notes.txt'), 'one\ntwo\n');
    writeFileSync(path.join(project, 'dot.png'), png(1, 1));
    writeFileSync(path.join(project, 'logo.svg'), svg('red'));
    writeFileSync(path.join(project, 'manual.pdf'), pdf('Old manual'));
    writeFileSync(path.join(project, 'gone.ts'), 'export const gone = true;\n');
    git('add', '.');
    git('-c', 'user.name=Test', '-c', 'user.email=test@example.com', 'commit', '-q', '-m', 'files');
    // Changed since the branch started: one line of app.ts, util.ts, and notes.txt's line endings.
    writeFileSync(path.join(project, 'src', 'app.ts'), lines(30, { 20: 'const line20 = "changed";' }));
    writeFileSync(path.join(project, 'src', 'util.ts'), 'export const y = 3;\n');
    writeFileSync(path.join(project, 'notes.txt'), 'one\r\ntwo\r\n');
    writeFileSync(path.join(project, 'README.md'), '# Demo\n\nA new paragraph.\n');
    writeFileSync(path.join(project, 'dot.png'), png(2, 1));
    writeFileSync(path.join(project, 'logo.svg'), svg('blue'));
    writeFileSync(path.join(project, 'manual.pdf'), pdf('New manual'));
    rmSync(path.join(project, 'gone.ts'));
    // Too large to open: a 2 MB text and a 20 MB picture.
    writeFileSync(path.join(project, 'big.txt'), 'x'.repeat(2 * 1024 * 1024));
    writeFileSync(path.join(project, 'huge.png'), Buffer.alloc(20 * 1024 * 1024));
    // The turn of the last test answers only after a while: it works while the file shows.
    if (!skipAgent) model = await startFakeModel({ side: 'Files chat', steps: [{ text: 'All done now.', delay_ms: 30_000 }] });
    lumo = await startLumo({
      env: model?.env,
      prepare: (home) => {
        writeSettingsFile(home, { onboarded: true, recent_projects: [{ folder: project, name: 'shop' }] });
        writeChatOnDisk(home, project, { sid, title: 'Files chat', entries: greetingEntries('Hello back') });
      },
    });
    browser = await launchBrowser();
    ({ page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub')));
    await openChatInHub(page, project, sid);
  });

  after(async () => {
    await browser?.close();
    await lumo?.stop();
    await model?.stop();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  const view = () => page.getByTestId('file-view');
  const editor = () => view().locator('.cm-content');
  const onDisk = (file) => readFileSync(path.join(project, file), 'utf8');

  /** Opens a file through Go to file and waits for its view to have loaded. */
  async function open(file, shows = '.cm-content') {
    await page.keyboard.press('Control+p');
    const go = page.getByRole('textbox', { name: 'Go to file' });
    await go.fill(file);
    await page.getByRole('option', { name: new RegExp(path.basename(file).replace('.', '\\.')) }).first().waitFor();
    await go.press('Enter');
    await page.locator(`[data-testid="file-view"][data-path="${file}"]`).waitFor();
    if (shows) await view().locator(shows).first().waitFor();
  }

  /** Types `text` at the end of line `n` of the editor. */
  async function typeAtLine(n, text) {
    await editor().click();
    await page.keyboard.press('Control+Home');
    for (let i = 1; i < n; i++) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('End');
    await page.keyboard.type(text);
  }

  test('a changed file opened from Changes shows its change marked, the cursor on it; an edit saves with Ctrl+S', async () => {
    const pane = page.getByRole('complementary', { name: 'Workspace' });
    await pane.getByRole('tab', { name: /^Changes/ }).click();
    await pane.getByTestId('changes-tab').locator('.row[data-path="src/app.ts"]').click();
    await view().locator('.cm-activeLine', { hasText: 'const line20 = "changed";' }).waitFor();
    assert.match(await view().locator('header').innerText(), /\+1\s*−1/);
    const showChanges = view().getByRole('checkbox', { name: 'Show changes' });
    assert.equal(await showChanges.isChecked(), true);
    assert.equal(await view().getByRole('group', { name: 'Diff layout' }).count(), 1);
    // The changed line is marked, and the long unchanged stretches before and after it fold.
    await view().locator('.cm-changedLine', { hasText: 'const line20 = "changed";' }).waitFor();
    assert.ok((await view().locator('.cm-collapsedLines').count()) >= 1, 'the unchanged stretches fold');
    // The edits below move by lines, which the folds would hide: without the changes the text is whole.
    await showChanges.uncheck();
    await view().locator('.cm-collapsedLines').waitFor({ state: 'detached' });

    const tab = page.getByTestId('chat-tabs').getByRole('tab', { name: 'app.ts' });
    assert.equal(await tab.getAttribute('title'), 'src/app.ts — preview (double-click to keep it open)');
    await typeAtLine(1, ' // kept');
    await view().locator('.dirty[title="Unsaved"]').waitFor();
    // The first edit keeps the file's tab open.
    assert.equal(await tab.getAttribute('title'), 'src/app.ts');
    await page.keyboard.press('Control+s');
    await view().locator('.dirty').waitFor({ state: 'detached' });
    assert.match(onDisk('src/app.ts'), /^const line1 = 1; \/\/ kept\n/);
    assert.match(onDisk('src/app.ts'), /const line20 = "changed";\n/);
    assert.equal(await view().getByRole('button', { name: 'Save', exact: true }).isDisabled(), true);
  });

  test('a save after the file changed on disk asks; "Keep mine" overwrites it, "Reload theirs" takes theirs', async () => {
    await typeAtLine(2, ' // mine');
    writeFileSync(path.join(project, 'src', 'app.ts'), lines(30, { 3: 'const line3 = "theirs";' }));
    await view().getByRole('button', { name: 'Save', exact: true }).click();
    const prompt = view().getByRole('alert').filter({ hasText: 'This file changed on disk since you opened it.' });
    await prompt.waitFor();
    await prompt.getByRole('button', { name: 'Keep mine' }).click();
    await prompt.waitFor({ state: 'detached' });
    assert.match(onDisk('src/app.ts'), /const line2 = 2; \/\/ mine\n/);
    assert.doesNotMatch(onDisk('src/app.ts'), /theirs/);

    await typeAtLine(4, ' // mine again');
    writeFileSync(path.join(project, 'src', 'app.ts'), lines(30, { 20: 'const line20 = "changed";', 5: 'const line5 = "theirs";' }));
    await page.keyboard.press('Control+s');
    await prompt.waitFor();
    await prompt.getByRole('button', { name: 'Reload theirs' }).click();
    await editor().filter({ hasText: 'const line5 = "theirs";' }).waitFor();
    assert.equal(await view().locator('.dirty').count(), 0);
    assert.doesNotMatch(onDisk('src/app.ts'), /mine again/);
  });

  test('leaving unsaved edits for a chat, another file or the next changed file asks: "Stay" keeps the file and its edits, "Discard" leaves', async () => {
    await typeAtLine(1, ' // unsaved');
    const chatTab = page.getByTestId('chat-tabs').getByRole('tab', { name: 'Files chat' });
    await chatTab.click();
    const prompt = view().getByRole('alert').filter({ hasText: 'Unsaved changes in app.ts.' });
    await prompt.waitFor();
    await prompt.getByRole('button', { name: 'Stay' }).click();
    await prompt.waitFor({ state: 'detached' });
    assert.equal(await view().getAttribute('data-path'), 'src/app.ts');
    await editor().filter({ hasText: '// unsaved' }).waitFor();
    // So does another file picked in Changes beside it.
    await page.getByTestId('changes-tab').locator('.row[data-path="src/util.ts"]').click();
    await prompt.waitFor();
    await prompt.getByRole('button', { name: 'Stay' }).click();
    await editor().filter({ hasText: '// unsaved' }).waitFor();

    // Stepping to the next changed file goes through the same question.
    await view().getByRole('button', { name: 'Next changed file' }).click();
    await prompt.waitFor();
    await prompt.getByRole('button', { name: 'Discard' }).click();
    await page.locator('[data-testid="file-view"]:not([data-path="src/app.ts"])').waitFor();
    assert.doesNotMatch(onDisk('src/app.ts'), /unsaved/);
    // The step took the place of the open tab and shows where it is in the change list.
    assert.match(await view().locator('.pos').innerText(), /^\d+ \/ \d+$/);
    const tabs = await page.getByTestId('chat-tabs').locator('.tab.file').count();
    assert.equal(tabs, 1);
  });

  test('a comment over lines 4 to 9 goes into the draft and leaves the editor focused', async () => {
    await open('src/app.ts');
    await view().getByRole('checkbox', { name: 'Show changes' }).uncheck();
    await view().locator('.cm-collapsedLines').waitFor({ state: 'detached' });
    await editor().click();
    await page.keyboard.press('Control+Home');
    for (let i = 1; i < 4; i++) await page.keyboard.press('ArrowDown');
    for (let i = 4; i < 9; i++) await page.keyboard.press('Shift+ArrowDown');
    // Escape closes the comment row, and only it.
    await view().getByRole('button', { name: 'Comment', exact: true }).click();
    const field = view().getByRole('textbox', { name: 'Your comment' });
    await field.press('Escape');
    await field.waitFor({ state: 'detached' });
    assert.equal(await view().getAttribute('data-path'), 'src/app.ts');
    await view().getByRole('button', { name: 'Comment', exact: true }).click();
    await view().getByText('Lines 4–9').waitFor();
    assert.equal(await field.getAttribute('placeholder'), 'What should change here?');
    assert.equal(await view().getByRole('button', { name: 'Add to message' }).isDisabled(), true);
    await field.fill('  merge these  ');
    await field.press('Enter');
    await view().getByText('Added to your message — lines 4–9. Add more, then send them together.').waitFor();
    assert.equal(await page.evaluate(() => !!document.activeElement?.closest('.cm-editor')), true);

    await view().getByRole('button', { name: 'Back to the chat' }).click();
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.waitFor();
    assert.equal(await box.inputValue(), 'src/app.ts lines 4–9: merge these');
  });

  test('a file whose only change is its line endings opens with the changes off and the note', async () => {
    await open('notes.txt');
    const showChanges = view().getByRole('checkbox', { name: 'Show changes' });
    if (await showChanges.count()) assert.equal(await showChanges.isChecked(), false);
    await view().getByText(/^Line endings changed/).waitFor();
    assert.equal(await view().locator('.cm-changedLine').count(), 0);
  });

  test('files too large say so instead of opening', async () => {
    await open('big.txt', '.note');
    await view().getByText('Larger than 1 MB — not opened here.').waitFor();
    await open('huge.png', null);
    await view().getByText('Larger than 15 MB — not shown here.').waitFor();
    assert.deepEqual(problems, []);
  });
  test('the split layout shows the base beside the text and keeps edits across a switch', async () => {
    await open('src/app.ts', '.cm-changedLine');
    await view().getByRole('button', { name: 'Split' }).click();
    const right = view().locator('.cm-mergeView .cm-merge-b');
    await right.locator('.cm-changedLine', { hasText: 'const line20 = "changed";' }).click();
    await view().locator('.cm-mergeView .cm-merge-a .cm-changedLine', { hasText: 'const line20 = 20;' }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('lumo.diffSplit')), '1');
    await page.keyboard.press('End');
    await page.keyboard.type(' // split');
    await view().locator('.dirty').waitFor();
    await view().getByRole('button', { name: 'Unified' }).click();
    await view().locator('.cm-mergeView').waitFor({ state: 'detached' });
    await editor().filter({ hasText: '"changed"; // split' }).waitFor();
    assert.equal(await view().locator('.dirty').count(), 1);
    assert.equal(await page.evaluate(() => localStorage.getItem('lumo.diffSplit')), '0');
    await view().getByRole('button', { name: 'Save', exact: true }).click();
    await view().locator('.dirty').waitFor({ state: 'detached' });
    assert.match(onDisk('src/app.ts'), /const line20 = "changed"; \/\/ split\n/);
  });

  test("the Markdown preview marks the block a change touched, and Source brings the text back", async () => {
    await open('README.md');
    await view().getByRole('button', { name: 'Preview' }).click();
    await view().locator('.block.changed', { hasText: 'A new paragraph.' }).waitFor();
    assert.equal(await view().locator('.block.changed', { hasText: 'Demo' }).count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('lumo.previewMode.md')), 'preview');
    await view().getByRole('button', { name: 'Source' }).click();
    await editor().waitFor();
  });

  test("a changed picture shows after and before, with its size, fitted until clicked", async () => {
    await open('dot.png', 'img');
    await view().getByText('2 × 1 · 1 KB').waitFor();
    await view().getByRole('button', { name: 'Before' }).click();
    await view().getByText('1 × 1 · 1 KB').waitFor();
    const picture = view().locator('.picture-button');
    assert.equal(await picture.getAttribute('title'), 'Actual size');
    await picture.click();
    assert.equal(await picture.getAttribute('title'), 'Fit');
  });

  test('a picture drawn anew on disk shows again', async () => {
    await open('dot.png', 'img');
    await view().getByRole('button', { name: 'After' }).click();
    await view().getByText('2 × 1 · 1 KB').waitFor();
    writeFileSync(path.join(project, 'dot.png'), png(3, 1));
    await view().getByText('3 × 1 · 1 KB').waitFor();
  });

  test('a PDF file shows in a frame from an address of the page, served with a policy of its own', async () => {
    await open('manual.pdf', 'iframe.pdf');
    const src = await view().locator('iframe.pdf').getAttribute('src');
    assert.match(src, /^document\/[0-9a-f]{32}$/);
    await view().getByText(/^1 KB$/).waitFor();
    const served = await page.evaluate(async (address) => {
      const answer = await fetch(address);
      return {
        status: answer.status,
        type: answer.headers.get('content-type'),
        policy: answer.headers.get('content-security-policy'),
        text: new TextDecoder('latin1').decode(await answer.arrayBuffer()),
      };
    }, src);
    assert.equal(served.status, 200);
    assert.equal(served.type, 'application/pdf');
    assert.equal(served.policy, "frame-ancestors 'self'");
    assert.match(served.text, /^%PDF-1\.4\n[^]*\(New manual\) Tj/);
    assert.deepEqual(problems, []);
  });

  test('an SVG picture shows as a picture first, before and after, and its source on asking', async () => {
    await open('logo.svg', 'img');
    assert.equal(await view().getByRole('button', { name: 'Preview' }).getAttribute('title'), 'The picture');
    await view().getByText('4 × 3 ·', { exact: false }).waitFor();
    const src = () => view().locator('img').getAttribute('src');
    assert.match(decodeURIComponent(await src()), /fill="blue"/);
    await view().getByRole('button', { name: 'Before' }).click();
    await page.waitForFunction(() => decodeURIComponent(document.querySelector('[data-testid="file-view"] img')?.getAttribute('src') ?? '').includes('fill="red"'));
    assert.equal(await view().getByRole('checkbox', { name: 'Show changes' }).count(), 0);
    await view().getByRole('button', { name: 'Source' }).click();
    await editor().filter({ hasText: 'fill="blue"' }).waitFor();
  });

  test('a file deleted on this branch says so and shows the text it had', async () => {
    const pane = page.getByRole('complementary', { name: 'Workspace' });
    await pane.getByTestId('changes-tab').locator('.row[data-path="gone.ts"]').click();
    await view().getByText('Deleted on this branch.').waitFor();
    assert.equal(await view().locator('pre.base').innerText(), 'export const gone = true;\n');
    assert.equal(await editor().count(), 0);
  });

  test('while a real agent turn works in the workspace the file is read-only, and editable after', { skip: skipAgent }, async () => {
    await page.getByTestId('chat-tabs').getByRole('tab', { name: 'Files chat' }).click();
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.fill('Do the long work');
    await box.press('Enter');
    await page.getByTestId('chat-tabs').locator('.tab', { hasText: 'Files chat' }).locator('.dot.running').waitFor({ timeout: kTurn });
    await open('src/util.ts');
    const note = view().getByText("The agent is working in this workspace — editing opens when it's done.");
    await note.waitFor();
    await editor().click();
    await page.keyboard.type('typed while busy');
    assert.equal(await view().locator('.dirty').count(), 0);
    assert.doesNotMatch(await editor().innerText(), /typed while busy/);

    await note.waitFor({ state: 'detached', timeout: kTurn });
    await editor().click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('// after');
    await view().locator('.dirty').waitFor();
    assert.equal(await view().getByRole('button', { name: 'Save', exact: true }).isDisabled(), false);
  });
});
