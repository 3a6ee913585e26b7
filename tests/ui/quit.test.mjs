// End-to-end test of the quit window's page against `lumo --headless` in headless Chromium: the
// page reads what runs from the core, Escape keeps Lumo running, and "Stop and quit" ends the
// program. Screenshots go to LUMO_UI_SCREENSHOTS (or build/).

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { waitFor } from './fakeBackend.mjs';
import { launchBrowser, pageUrl, repoRoot, startLumo } from './lumo.mjs';

const screenshots = process.env.LUMO_UI_SCREENSHOTS ?? path.join(repoRoot, 'build/ui-screenshots');

let browser;
let lumo;

before(async () => {
  browser = await launchBrowser();
  lumo = await startLumo();
});
after(async () => {
  await lumo?.stop();
  await browser?.close();
});

function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

describe('the quit window', () => {
  test('keeps Lumo running on Escape and ends it on "Stop and quit"', async () => {
    const page = await browser.context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    const confirms = [];
    page.on('websocket', (socket) =>
      socket.on('framesent', ({ payload }) => {
        const frame = JSON.parse(String(payload));
        if (frame.cmd === 'quit_confirm') confirms.push(frame.args);
      }),
    );
    await page.setViewportSize({ width: 440, height: 300 });
    await page.goto(pageUrl(lumo, 'quit'));
    await page.getByRole('heading', { name: 'Quit Lumo?' }).waitFor();
    // With nothing running the core's line is empty, and the page has left its checking line.
    await page.waitForFunction(() => document.querySelector('[data-testid="quit-line"]')?.textContent === '');
    const footer = page.locator('footer');
    assert.deepEqual(await footer.getByRole('button').allTextContents(), ['Keep working', 'Stop and quit']);
    mkdirSync(screenshots, { recursive: true });
    await page.screenshot({ path: path.join(screenshots, 'quit-1-nothing-runs.png') });

    await page.keyboard.press('Escape');
    await waitFor('the page sent the keep-working choice', () => confirms.length === 1);
    assert.deepEqual(confirms, [{ stop: false }]);
    assert.ok(running(lumo.pid), 'Lumo keeps running after "Keep working"');

    await footer.getByRole('button', { name: 'Stop and quit' }).click();
    await waitFor('Lumo has quit', () => !running(lumo.pid));
    assert.deepEqual(confirms, [{ stop: false }, { stop: true, keepRun: false }]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
