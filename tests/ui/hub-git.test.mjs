// End-to-end test of the hub's Git check: Lumo started where no git can be found covers the hub
// with its missing-Git modal; once the login environment's PATH holds git, "Check again" finds it
// and the modal goes.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { kWaitMs, launchBrowser, pageUrl, startLumo, waitShowing } from './lumo.mjs';

let browser;
let lumo;

before(async () => {
  browser = await launchBrowser();
  lumo = await startLumo({
    // Lumo itself needs no program from its search path, and one that names no folder holds no git.
    env: { PATH: '/nonexistent-lumo-bin' },
  });
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
});

describe("the hub's Git check", () => {
  test('a missing git covers the hub until a check finds one', async () => {
    const page = await browser.context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    try {
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(pageUrl(lumo, 'hub'));
      const modal = page.getByRole('alertdialog', { name: 'Lumo needs Git' });
      await waitShowing(modal, () => page.locator('main').innerText(), { timeout: kWaitMs });
      await modal.getByText('Lumo keeps a checkpoint before every turn').waitFor();
      const status = await modal.getByTestId('git-status').innerText();
      assert.match(status, /^(Install Git opens a terminal window|Lumo found no package manager)/);
      for (const name of ['Install Git', 'Check again', 'Choose the git program…', 'Download Git'])
        await modal.getByRole('button', { name, exact: true }).waitFor();

      // The scrim lies over the hub (a click on the sidebar reaches the modal's cover instead), and
      // nothing under it takes the focus.
      await page.waitForSelector('main[data-view="hub"] nav.sidebar');
      const box = await page.locator('nav.sidebar').boundingBox();
      const covered = await page.evaluate(
        ({ x, y }) => !!document.elementFromPoint(x, y)?.closest('[data-testid="git-modal"]'),
        { x: box.x + box.width / 2, y: box.y + box.height / 2 },
      );
      assert.equal(covered, true);
      const inert = () => page.locator('nav.sidebar').evaluate((node) => !!node.closest('[inert]'));
      assert.equal(await inert(), true);

      // The login environment's PATH now holds git: "Check again" looks there afresh.
      const environment = path.join(lumo.home, '.config', 'environment.d');
      mkdirSync(environment, { recursive: true });
      writeFileSync(path.join(environment, '50-path.conf'), 'PATH=/usr/bin:/bin\n');
      await modal.getByRole('button', { name: 'Check again', exact: true }).click();
      await waitShowing(modal, () => page.locator('main').innerText(), { state: 'detached', timeout: kWaitMs });
      await page.waitForSelector('[data-testid="home"]');
      assert.equal(await inert(), false);
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });
});
