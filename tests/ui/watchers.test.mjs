// The folder watchers seen from a window: a file saved in a project's work tree reaches the page
// as "lumo://ws-changed" with the file among the workspace's changes.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

const kBridge = 'assets/bridge.js';

let lumo;
let browser;
let project;

/** The name of a project's data folder: its folder key, "-" and 8 hex digits of its path's SHA-256. */
function projectDataKey(canonical) {
  const key = canonical.replace(/[^A-Za-z0-9]/g, '-');
  return `${key}-${createHash('sha256').update(canonical).digest('hex').slice(0, 8)}`;
}

function git(cwd, ...args) {
  execFileSync('git', ['-c', 'user.name=Test', '-c', 'user.email=test@example.com', ...args], {
    cwd,
    env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' },
  });
}

before(async () => {
  lumo = await startLumo({
    prepare(home) {
      // A project with one commit, listed in the settings, with its root workspace's record.
      project = path.join(home, 'projects', 'app');
      mkdirSync(project, { recursive: true });
      git(project, 'init', '-q', '-b', 'main');
      writeFileSync(path.join(project, 'README'), 'hello\n');
      git(project, 'add', '-A');
      git(project, 'commit', '-q', '-m', 'first');
      project = realpathSync(project);
      const data = path.join(home, '.lumo');
      mkdirSync(data, { recursive: true, mode: 0o700 });
      writeFileSync(path.join(data, 'config.json'), JSON.stringify({ recent_projects: [{ folder: project, name: 'app' }] }));
      const workspaces = path.join(data, 'projects', projectDataKey(project), 'workspaces');
      mkdirSync(workspaces, { recursive: true });
      const record = {
        id: 'main',
        folder: project,
        name: 'main',
        directory: project,
        branch: 'main',
        base_branch: 'main',
        state: 'active',
        implicit: true,
        created: 1,
        updated: 1,
      };
      writeFileSync(path.join(workspaces, 'main.json'), JSON.stringify(record, null, 2));
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
});

test('a file saved in a workspace reaches the page as lumo://ws-changed', async () => {
  const page = await browser.context.newPage();
  try {
    await page.goto(pageUrl(lumo, 'hub'));
    await page.waitForSelector('main[data-view="hub"]', { state: 'attached' });
    await page.evaluate(async (kBridge) => {
      const bridge = await import(new URL(kBridge, location.href).href);
      await new Promise((subscribed) => {
        window.__heard = new Promise((heard) =>
          bridge.listen('lumo://ws-changed', (e) => {
            if (e.payload.changes.some((c) => c.path === 'notes.txt')) heard(e.payload);
          }).then(subscribed),
        );
      });
    }, kBridge);
    // The watchers start beside the page: the file is saved again until the event comes.
    const save = () => writeFileSync(path.join(project, 'notes.txt'), 'one\ntwo\n');
    save();
    const saving = setInterval(save, 1000);
    let payload;
    try {
      payload = await page.evaluate(
        () =>
          Promise.race([
            window.__heard,
            new Promise((_, reject) => setTimeout(() => reject(new Error('no lumo://ws-changed within 60 s')), 60_000)),
          ]),
      );
    } finally {
      clearInterval(saving);
    }
    assert.equal(payload.folder, project);
    assert.equal(payload.id, 'main');
    assert.deepEqual(
      payload.changes.find((c) => c.path === 'notes.txt'),
      { path: 'notes.txt', status: '??', added: 2, removed: 0, committed: false },
    );
  } finally {
    await page.close();
  }
});
