// End-to-end test of the sign-in control in the hub's sidebar against the fake of Lumo's server:
// "Sign in to Lumo" opens the sign-in page through the desktop's opener (a stand-in that records
// its argument), the page can be opened again, and the sign-in page's redirect back to the loopback
// listener signs in: the sidebar then shows the e-mail. With no program to open the browser, the
// control shows the page's address to open by hand.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startFakeBackend, waitFor } from './fakeBackend.mjs';
import { openHubHome, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

// The program puts the user's tool folders (~/.local/bin) before the PATH it inherited: the
// stand-in opener goes there. It records its argument in `opened` (when given) and succeeds, or
// (without `opened`) fails as a desktop without a browser does.
function prepareHome(home, opened) {
  writeSettingsFile(home, { onboarded: true });
  const bin = path.join(home, '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  const body = opened ? `printf '%s\\n' "$1" >> '${opened}'\nexit 0\n` : 'exit 3\n';
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\n${body}`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
}

let browser;
let folder;
let fake;

before(async () => {
  browser = await launchBrowser();
  folder = mkdtempSync(path.join(os.tmpdir(), 'lumo-signin-test-'));
  fake = await startFakeBackend(folder, {
    routes: {
      // The sign-in page sends the browser back to the listener with the code of its sign-in.
      'GET /signin': [{ signin_redirect: { code: 'abc' } }],
      'POST /v1/auth/token': [
        {
          json: {
            refresh_token: 'rt-SECRET-ui-1',
            access_token: 'at-SECRET-ui-1',
            expires_in: 3600,
            session_id: 's-1',
            user: { email: 'ada@example.com', provider: 'github', id: 'u-1' },
          },
        },
      ],
    },
  });
});

after(async () => {
  await browser?.close();
  fake?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test('signing in from the sidebar opens the page and ends with the e-mail shown', async () => {
  const opened = path.join(folder, 'opened.txt');
  const lumo = await startLumo({
    env: { LUMO_API_BASE: fake.base, LUMO_SIGNIN_BASE: 'https://signin.example/' },
    prepare: (home) => prepareHome(home, opened),
  });
  try {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    const control = page.getByTestId('signin');
    await control.getByRole('button', { name: 'Sign in to Lumo' }).click();
    await control.getByRole('button', { name: 'Open the page again' }).waitFor();
    const url = await waitFor('the page opened', () => existsSync(opened) && readFileSync(opened, 'utf8').split('\n')[0]);
    assert.match(url, /^https:\/\/signin\.example\/signin\?port=\d+&state=[A-Za-z0-9_-]{43}&challenge=[A-Za-z0-9_-]{43}$/);

    await control.getByRole('button', { name: 'Open the page again' }).click();
    await waitFor('the page opened again', () => readFileSync(opened, 'utf8').trim().split('\n').length === 2);

    // The test plays the browser on the sign-in page, whose https address is the fake's http one
    // here: the page's redirect is followed to the loopback listener.
    const query = new URL(url).searchParams;
    const answer = await fetch(url.replace('https://signin.example', fake.base));
    assert.equal(answer.status, 200);
    assert.ok(answer.redirected && answer.url.startsWith(`http://127.0.0.1:${query.get('port')}/done?`), answer.url);
    assert.match(await answer.text(), /<h1>Signed in to Lumo<\/h1>/);

    await control.getByText('Signed in as ada@example.com').waitFor();
    const [exchange] = await fake.requests('POST /v1/auth/token');
    const { code, verifier } = JSON.parse(exchange.body);
    assert.equal(code, 'abc');
    // The verifier only the exchange carries is the one of the challenge the page was shown.
    const shown = (await fake.requests()).find((request) => request.signin);
    assert.equal(shown.signin.challenge, query.get('challenge'));
    assert.equal(createHash('sha256').update(verifier).digest('base64url'), shown.signin.challenge);
    assert.ok(!lumo.stderr().includes('SECRET'), 'no token in the log');
    assert.deepEqual(problems, []);
  } finally {
    await lumo.stop();
  }
});

test('with no program to open the browser the control shows the address; cancel returns it to its button', async () => {
  const lumo = await startLumo({
    env: { LUMO_API_BASE: fake.base, LUMO_SIGNIN_BASE: 'https://signin.example' },
    prepare: (home) => prepareHome(home, null),
  });
  try {
    const { page } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    const control = page.getByTestId('signin');
    await control.getByRole('button', { name: 'Sign in to Lumo' }).click();
    await control.getByTestId('signin-unopened').waitFor();
    assert.match(await control.getByLabel('Sign-in address').inputValue(), /^https:\/\/signin\.example\/signin\?port=\d+&/);
    await control.getByRole('button', { name: 'Cancel' }).click();
    await control.getByRole('button', { name: 'Sign in to Lumo' }).waitFor();
    assert.equal(await control.getByTestId('signin-unopened').count(), 0);
  } finally {
    await lumo.stop();
  }
});
