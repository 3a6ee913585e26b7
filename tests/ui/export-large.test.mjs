// End-to-end test of a long chat's export against `lumo --headless`: a chat of about 96 MB of
// transcript exported as Markdown to the file picked in the save prompt, the core streaming the
// document as it reads, so its peak memory stays far below the file's size; the page is told how
// far the export is as it goes.

import assert from 'node:assert/strict';
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeFileSync, writeSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeGitProject, openHubHome, writeChatOnDisk, writeSettingsFile } from './hubFixtures.mjs';
import { launchBrowser, pageUrl, startLumo } from './lumo.mjs';

const kStart = Date.UTC(2026, 0, 5, 9, 0, 0);
// Large enough that holding the transcript or the document whole would show far past the bound
// below; small enough for a loaded two-core machine's CI.
const kTranscriptBytes = 96 * 1024 * 1024;

let browser;
let lumo;
let project;
let out;
let transcript;

/** The peak resident memory of a process (VmHWM), in bytes. */
function peakMemory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const match = /^VmHWM:\s+(\d+) kB$/m.exec(status);
  assert.ok(match, status);
  return Number(match[1]) * 1024;
}

/** Appends turns to the chat's transcript until it holds `bytes`, a slice of 500 turns at a time; the slices written. */
function writeLongTranscript(file, bytes) {
  const fd = openSync(file, 'a');
  try {
    const reply = 'The build passes now; here is what changed and why. '.repeat(40);
    let written = 0;
    let slices = 0;
    let ts = kStart + 10_000;
    while (written < bytes) {
      let slice = '';
      for (let i = 0; i < 500; i++) {
        slice += `${JSON.stringify({ kind: 'user', ts: ts++, text: `Step ${ts}: check ${project}/src/app.ts` })}\n`;
        slice += `${JSON.stringify({ kind: 'tool', ts: ts++, tool_kind: 'execute', text: 'npm test', status: 'completed', output: 'ok '.repeat(300) })}\n`;
        slice += `${JSON.stringify({ kind: 'agent', ts: ts++, text: reply })}\n`;
      }
      writeSync(fd, slice);
      written += Buffer.byteLength(slice);
      slices += 1;
    }
    return slices;
  } finally {
    closeSync(fd);
  }
}

before(async () => {
  browser = await launchBrowser();
  project = makeGitProject();
  out = mkdtempSync(path.join(os.tmpdir(), 'lumo-export-large-'));
  lumo = await startLumo({
    // The sanitizer holds freed memory back for a while to catch late uses; held at a few MB, the
    // figure below is the program's own.
    env: { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:quarantine_size_mb=4:thread_local_quarantine_size_kb=64` },
    prepare: (home) => {
      writeSettingsFile(home, { onboarded: true, recent_projects: [{ folder: project, name: 'shop' }] });
      writeChatOnDisk(home, project, {
        sid: 'chat-long',
        title: 'A long chat',
        entries: [{ kind: 'user', ts: kStart, text: 'Start here' }],
      });
      transcript = path.join(home, '.lumo', 'projects');
    },
  });
});

after(async () => {
  await browser?.close();
  await lumo?.stop();
  for (const folder of [project, out]) if (folder) rmSync(folder, { recursive: true, force: true });
});

describe('a long chat export', () => {
  test('a long chat is written as it is read, its memory far below the file', { timeout: 900_000 }, async () => {
    const { page, problems } = await openHubHome(browser, pageUrl(lumo, 'hub'));
    try {
      const file = (await import('node:child_process'))
        .execFileSync('find', [transcript, '-name', 'transcript.jsonl', '-path', '*chat-long*'], { encoding: 'utf8' })
        .trim();
      const slices = writeLongTranscript(file, kTranscriptBytes);
      const size = statSync(file).size;
      // The peak so far set back to what the program holds now: the figure after the export is
      // then the export's own peak, not one from the program's start.
      writeFileSync(`/proc/${lumo.pid}/clear_refs`, '5');
      const before = peakMemory(lumo.pid);

      const target = path.join(out, 'long.md');
      const result = await page.evaluate(
        async ({ folder, target }) => {
          const bridge = await import(new URL('assets/bridge.js', location.href).href);
          const progress = [];
          const stop = await bridge.listen('lumo://chat-export-progress', (e) => progress.push(e.payload));
          try {
            await bridge.invokeCommand('plugin:dialog|save', { title: 'Export as Markdown', typedPath: target });
            const reply = await bridge.invokeCommand('chat_export', { folder, sid: 'chat-long', path: target, format: 'md' });
            return { reply, progress };
          } finally {
            stop();
          }
        },
        { folder: project, target },
      );
      const peak = peakMemory(lumo.pid);
      const written = statSync(target).size;
      console.log(`transcript ${size} bytes, document ${written} bytes, peak memory ${before} → ${peak} bytes`);

      assert.equal(result.reply.bytes, written);
      assert.ok(written > size / 2, `the document holds the chat: ${written} bytes`);
      // Told how far it is, in order, up to the whole.
      assert.ok(result.progress.length >= 10, JSON.stringify(result.progress.slice(0, 3)));
      const dones = result.progress.map((p) => p.done);
      assert.deepEqual(dones, [...dones].sort((a, b) => a - b));
      assert.equal(result.progress.at(-1).done, result.progress.at(-1).total);
      // Neither the transcript nor the document was held whole: the export's peak stays far below
      // either. (The program's own resident memory, a sanitized build's included, is not the
      // export's: the peak is measured from where the export began.)
      assert.ok(peak - before < size / 4, `the export took ${peak - before} bytes more, for a ${size}-byte transcript`);

      const head = readFileSync(target, { encoding: 'utf8', flag: 'r' }).slice(0, 300);
      assert.ok(head.startsWith(`# A long chat\n\n${path.basename(project)} · Claude Code  \nStarted 2026-01-05 `), head);
      // Each slice's 500 turns are a message of the user's and one of the agent's, after the first.
      assert.ok(head.includes(` · ${slices * 1000 + 1} messages\n\n## You · `), head);
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });
});
