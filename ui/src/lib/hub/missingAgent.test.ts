import { describe, expect, it } from 'vitest';
import type { HarnessStatus } from '../bridge/commands';
import { kLinuxWords, kWindowsWords } from '../foundation/platformWords';
import { missingAgentCard, type MissingAgentWords } from './missingAgent';
import type { Session } from './records';

const windows: MissingAgentWords = {
  gitName: kWindowsWords.git.name,
  gitInstallLabel: kWindowsWords.git.installLabel,
  thisComputer: kWindowsWords.thisComputer,
};
const linux: MissingAgentWords = {
  gitName: kLinuxWords.git.name,
  gitInstallLabel: kLinuxWords.git.installLabel,
  thisComputer: kLinuxWords.thisComputer,
};

const ok = (id: string): HarnessStatus => ({ id, name: id, installed: true });
const codex = (extra: Partial<HarnessStatus>): HarnessStatus => ({
  id: 'codex',
  name: 'Codex',
  installed: false,
  ...extra,
});

describe('the missing-agent card', () => {
  it('shows only for an agent known not to be installed', () => {
    expect(missingAgentCard('codex', [], [], windows)).toBeNull();
    expect(missingAgentCard('codex', [ok('codex')], [], windows)).toBeNull();
    expect(missingAgentCard('codex', [codex({})], [], windows)).not.toBeNull();
  });

  it.each<[string, Partial<HarnessStatus>, MissingAgentWords, string, string, string]>([
    ['absent', {}, windows, "Codex isn't installed on this PC.", 'settings', 'Open Settings'],
    [
      'absent with an installer',
      { install_hint: 'npm i -g @openai/codex' },
      linux,
      "Codex isn't installed on this computer.",
      'settings',
      'Install Codex',
    ],
    [
      'needing Git',
      { broken: 'git missing', broken_needs: 'git' },
      windows,
      'Codex needs Git for Windows to run.',
      'git',
      'Install Git for Windows',
    ],
    [
      'needing Git here',
      { broken: 'git missing', broken_needs: 'git' },
      linux,
      'Codex needs Git to run.',
      'git',
      'Install Git',
    ],
    [
      'needing Node.js',
      { broken: 'needs Node.js to run', broken_needs: 'node', node_hint: 'winget install OpenJS.NodeJS' },
      windows,
      "Codex needs Node.js to run: its program is a Node.js script, and Node.js isn't installed.",
      'node',
      'Install Node.js',
    ],
    [
      'needing Node.js without a hint',
      { needs_node: true },
      windows,
      "Codex isn't installed on this PC.",
      'settings',
      'Install Node.js',
    ],
    [
      'a wrong Git Bash setting',
      { broken: "can't use the chosen Git Bash", broken_needs: 'git_path' },
      windows,
      "Codex can't use the chosen Git Bash.",
      'settings',
      'Open Settings',
    ],
    [
      'failing its version check',
      { broken: 'exited with code 1', reinstall_command: 'npm i -g @openai/codex' },
      windows,
      "Codex is there but doesn't run: its `--version` check exited with code 1.",
      'settings',
      'Reinstall Codex',
    ],
    ['broken without a reason', { broken: '' }, windows, "Codex doesn't run on this PC.", 'settings', 'Open Settings'],
  ])('%s', (_, status, words, text, kind, label) => {
    const card = missingAgentCard('codex', [codex(status)], [], words)!;
    expect(card.text).toBe(text);
    expect(card.fix).toEqual({ kind, label });
  });

  it.each<[string, HarnessStatus[], Session[], string | null]>([
    [
      "the latest chat's installed agent",
      [codex({}), ok('claude'), ok('pi'), ok('opencode')],
      [
        { id: 'a', harness: 'opencode', updated: 5 },
        { id: 'b', harness: 'pi', updated: 9 },
        { id: 'c', harness: 'codex', updated: 20 },
        { id: 'd', harness: 'cursor', updated: 30 },
      ],
      'pi',
    ],
    ['else Claude Code', [codex({}), ok('pi'), ok('claude')], [{ id: 'a', harness: 'codex' }], 'claude'],
    ['else the first installed', [codex({}), ok('pi'), ok('opencode')], [], 'pi'],
    ['none installed', [codex({}), { ...ok('claude'), installed: false }], [], null],
  ])('offers %s to take over', (_, statuses, chats, suggested) => {
    const card = missingAgentCard('codex', statuses, chats, windows)!;
    expect(card.suggested).toBe(suggested);
    expect(card.installed).toEqual(statuses.filter((s) => s.installed).map((s) => s.id));
  });
});
