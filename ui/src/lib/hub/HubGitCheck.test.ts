// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { invokeCommand, useBridge } from '../bridge';
import { kGitChosenMoved, kGitInstallingHint, kGitPageOpenedHint, type GitCheck } from '../display/git';
import { kLinuxWords, kWindowsWords } from '../foundation/platformWords';
import { fakeClient } from '../../test/FakeSocket';
import { HubGitCheck } from './HubGitCheck.svelte';
import { pageNotices } from './notices';

type Frame = { id: number; cmd: string; args: Record<string, unknown> };

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

const kMissing: GitCheck = { found: false, reason: null, path: null, winget: true };
const kFound: GitCheck = { found: true, reason: null, path: '/usr/bin/git', winget: true };

// A started hub check on a socket whose calls the test answers itself, in any order.
async function started() {
  const { client, latest } = fakeClient();
  const socket = latest();
  const asked: Frame[] = [];
  socket.onSend = (frame) => {
    if (frame.type === 'invoke') asked.push(frame as never);
  };
  socket.open();
  useBridge(client);
  const gate = new HubGitCheck();
  gate.start();
  await settle();
  const calls = (cmd: string) => asked.filter((f) => f.cmd === cmd);
  const answer = async (frame: Frame, value: unknown) => {
    socket.receive({ type: 'reply', id: frame.id, ok: true, value });
    await settle();
  };
  const fail = async (frame: Frame, error: string, kind?: string) => {
    socket.receive({ type: 'reply', id: frame.id, ok: false, error, ...(kind ? { kind } : {}) });
    await settle();
  };
  const event = async (name: string, payload: unknown) => {
    socket.receive({ type: 'event', event: name, payload });
    await settle();
  };
  /** The newest call of `cmd`, answered with `value`. */
  const answerLast = async (cmd: string, value: unknown) => answer(calls(cmd).at(-1)!, value);
  return { gate, calls, answer, answerLast, fail, event };
}

const noticeTexts = () => pageNotices.notices.map((n) => `${n.kind}: ${n.text}`);

afterEach(() => {
  useBridge(null);
  for (const n of pageNotices.notices) pageNotices.dismiss(n.id);
});

describe("the hub's Git check", () => {
  it('checks when the hub opens, and again on focus only while Git is missing', async () => {
    const { gate, calls, answerLast } = await started();
    expect(calls('git_check').map((f) => f.args)).toEqual([{ full: false }]);
    expect(gate.shown).toBe(false);
    await answerLast('git_check', kMissing);
    expect(gate.shown).toBe(true);
    expect(gate.statusLine(kLinuxWords.git)).toBe(kLinuxWords.git.installHint);

    gate.onFocus();
    await settle();
    expect(calls('git_check').map((f) => f.args)).toEqual([{ full: false }, { full: false }]);
    await answerLast('git_check', kFound);
    expect(gate.shown).toBe(false);

    gate.onFocus();
    await settle();
    expect(calls('git_check')).toHaveLength(2);
    gate.dispose();
  });

  it('checks again when a command fails for the lack of Git, not for another failure', async () => {
    const { gate, calls, answerLast, fail } = await started();
    await answerLast('git_check', kFound);
    const first = invokeCommand('project_vcs', { folder: '/p' }).catch(() => {});
    const second = invokeCommand('project_vcs', { folder: '/p' }).catch(() => {});
    await settle();
    const [a, b] = calls('project_vcs');
    await fail(a!, 'Error: The folder is not a git repository.');
    expect(calls('git_check')).toHaveLength(1);
    await fail(b!, 'Lumo needs git for this. Install git with your package manager.', 'git_missing');
    await Promise.all([first, second]);
    expect(calls('git_check').map((f) => f.args)).toEqual([{ full: false }, { full: false }]);
    await answerLast('git_check', kMissing);
    expect(gate.shown).toBe(true);

    // Once gone, the page's event no longer reaches it.
    gate.dispose();
    const third = invokeCommand('project_vcs', { folder: '/p' }).catch(() => {});
    await settle();
    await fail(calls('project_vcs')[2]!, 'Lumo needs git for this.', 'git_missing');
    await third;
    expect(calls('git_check')).toHaveLength(2);
  });

  it('applies only the newest answer: a new result from the core or a chosen git makes running checks stale', async () => {
    const { gate, calls, answer, answerLast, event } = await started();
    await answerLast('git_check', kMissing);

    // "Check again" while nothing runs; a second press while it runs starts nothing.
    void gate.checkAgain();
    void gate.checkAgain();
    await settle();
    expect(calls('git_check').map((f) => f.args)).toEqual([{ full: false }, { full: true }]);
    expect(gate.git.checking).toBe(true);
    await event('lumo://git', kFound);
    expect(gate.shown).toBe(false);
    expect(gate.git.checking).toBe(false);
    await answer(calls('git_check')[1]!, kMissing);
    expect(gate.shown).toBe(false);

    // A chosen git wins over the check that was running when it was chosen.
    await event('lumo://git', kMissing);
    void gate.checkAgain();
    await settle();
    const running = calls('git_check').at(-1)!;
    const choosing = gate.choose('/opt/git/bin/git');
    await settle();
    expect(calls('git_choose').map((f) => f.args)).toEqual([{ path: '/opt/git/bin/git' }]);
    await answerLast('git_choose', { ...kFound, path: '/opt/git/bin/git' });
    await choosing;
    await answer(running, kMissing);
    expect(gate.git.check?.path).toBe('/opt/git/bin/git');
    expect(gate.shown).toBe(false);
    gate.dispose();
  });

  it('shows a refused choice under the buttons and keeps what the check said', async () => {
    const { gate, calls, answerLast, fail } = await started();
    await answerLast('git_check', kMissing);
    const choosing = gate.choose('/tmp/x');
    await settle();
    await fail(calls('git_choose')[0]!, 'Error: /tmp/x isn\'t git: its --version didn\'t say "git version".');
    await choosing;
    expect(gate.chooseError).toBe('/tmp/x isn\'t git: its --version didn\'t say "git version".');
    expect(gate.shown).toBe(true);
    expect(noticeTexts()).toEqual([]);
    gate.dispose();
  });

  it('keeps the install answer for the status line until a check finds Git', async () => {
    const { gate, calls, answerLast, fail } = await started();
    await answerLast('git_check', { ...kMissing, winget: false });
    expect(gate.statusLine(kWindowsWords.git)).toBe(kWindowsWords.git.noInstallerHint);
    for (const [reply, line] of [
      ['terminal', kGitInstallingHint],
      ['link', kGitPageOpenedHint],
    ] as const) {
      const installing = gate.install();
      await settle();
      await answerLast('git_install', reply);
      await installing;
      expect(gate.statusLine(kWindowsWords.git)).toBe(line);
    }
    // A check that still finds no Git keeps the answer; one that finds it clears it.
    void gate.checkAgain();
    await settle();
    await answerLast('git_check', kMissing);
    expect(gate.git.install).toBe('link');
    void gate.checkAgain();
    await settle();
    await answerLast('git_check', kFound);
    expect(gate.git.install).toBeNull();

    // An install that fails shows as an error toast.
    const installing = gate.install();
    await settle();
    await fail(calls('git_install').at(-1)!, "Error: Couldn't open a terminal window.");
    await installing;
    expect(noticeTexts()).toEqual(["error: Couldn't open a terminal window."]);
    gate.dispose();
  });

  it('says when the chosen git has changed or moved', async () => {
    const { gate, answerLast } = await started();
    await answerLast('git_check', { ...kMissing, reason: 'chosen_changed' });
    expect(gate.moved).toBe(kGitChosenMoved);
    const { gate: other, answerLast: answerOther } = await started();
    await answerOther('git_check', kMissing);
    expect(other.moved).toBeNull();
    gate.dispose();
    other.dispose();
  });

  it("shows a failed terminal window as an error toast, and forgets the install when it was git's", async () => {
    const { gate, answerLast, event } = await started();
    await answerLast('git_check', kMissing);
    const installing = gate.install();
    await settle();
    await answerLast('git_install', 'terminal');
    await installing;

    await event('lumo://term-failed', { git: false, message: "Codex's installer ended with exit code 1." });
    expect(gate.git.install).toBe('terminal');
    await event('lumo://term-failed', { git: true, message: "Git's installer ended with exit code 1." });
    expect(gate.git.install).toBeNull();
    expect(gate.statusLine(kLinuxWords.git)).toBe(kLinuxWords.git.installHint);
    expect(noticeTexts()).toEqual([
      "error: Codex's installer ended with exit code 1.",
      "error: Git's installer ended with exit code 1.",
    ]);
    gate.dispose();
  });
});
