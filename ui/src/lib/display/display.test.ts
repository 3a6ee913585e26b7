import { describe, expect, it } from 'vitest';
import { agentName, agentShortName, agentWithLabelInRow, agentWithLabelInText } from './agents';
import { coreError } from '../foundation/errors';
import { kLinuxWords, kWindowsWords } from '../foundation/platformWords';
import { gitInstallHint, gitMovedWarning, gitPromptDue, isMissingGitError, kGitChosenMoved } from './git';
import { iconPath, kIcons } from './icons';
import { dragScrollTop, thumbGeometry, trackPressStep } from './pageScrollbar';
import { micHearsUser, muteButtonText, mutedLook, smoothLevel, userHeard, waveState } from './voiceLevel';

describe('agents', () => {
  it.each([
    ['claude', 'Claude Code'],
    ['codex', 'Codex'],
    ['gemini', 'Antigravity'],
    ['opencode', 'OpenCode'],
    ['cursor', 'Cursor'],
    ['pi', 'pi'],
    ['aider', 'aider'],
    ['toString', 'toString'],
  ])('%s is shown as %s', (id, name) => {
    expect(agentName(id)).toBe(name);
  });

  it('writes short names and account labels', () => {
    expect([agentShortName('claude'), agentShortName('codex')]).toEqual(['Claude', 'Codex']);
    expect([
      agentWithLabelInText('codex', 'work'),
      agentWithLabelInRow('codex', 'work'),
      agentWithLabelInRow('pi', ''),
    ]).toEqual(['Codex (work)', 'Codex · work', 'pi']);
  });
});

describe('icons', () => {
  it('has the 59 icons, two of them filled, and draws the dot for an unknown name', () => {
    expect(Object.keys(kIcons)).toHaveLength(59);
    expect(Object.keys(kIcons).filter((n) => iconPath(n).filled)).toEqual(['stop', 'more']);
    expect(iconPath('no-such-icon')).toEqual(iconPath('dot'));
    expect(iconPath('constructor')).toEqual(iconPath('dot'));
  });
});

describe('voice level', () => {
  it('rises quickly and falls slowly towards five times the level', () => {
    expect(smoothLevel(0, 0.1)).toBeCloseTo(0.225);
    expect(smoothLevel(1, 0)).toBeCloseTo(0.88);
    expect(smoothLevel(0, 3)).toBeCloseTo(0.45);
    expect(smoothLevel(0.5, -1)).toBeCloseTo(0.44);
    expect([userHeard(0.06), userHeard(0.061)]).toEqual([false, true]);
  });

  it.each([
    [{ gateHears: true, muted: false, talkKeyHeld: false }, 'speaking', 'listening', false],
    [{ gateHears: true, muted: true, talkKeyHeld: true }, null, 'listening', false],
    [{ gateHears: true, muted: true, talkKeyHeld: false }, 'speaking', 'speaking', true],
    [{ gateHears: false, muted: false, talkKeyHeld: false }, null, 'idle', false],
  ])('%o with voice %s shows %s (muted look %s)', (mic, voice, wave, muted) => {
    expect([micHearsUser(mic) ? 'hears' : 'not', waveState(mic, voice), mutedLook(mic)]).toEqual([
      wave === 'listening' ? 'hears' : 'not',
      wave,
      muted,
    ]);
  });

  it('names the mute button by what it does', () => {
    expect([muteButtonText(true), muteButtonText(false)]).toEqual(['Unmute microphone', 'Mute microphone']);
  });
});

describe('page scroll bar', () => {
  const m = { height: 224, visible: 224, content: 896, scrollTop: 0 };
  it('sizes and places the thumb, and hides it when nothing overflows', () => {
    expect(thumbGeometry('board', m)).toEqual({ track: 200, thumb: 50, offset: 0, show: true });
    expect(thumbGeometry('panel', { ...m, scrollTop: 672 })).toEqual({
      track: 224,
      thumb: 56,
      offset: 168,
      show: true,
    });
    expect(thumbGeometry('panel', { ...m, content: 10_000 }).thumb).toBe(20);
    expect(thumbGeometry('panel', { ...m, content: 224.5 }).show).toBe(false);
    expect(thumbGeometry('board', { ...m, height: 24 }).show).toBe(false);
  });

  it('scrolls by the thumb drag and by presses on arrows and track', () => {
    expect(dragScrollTop('board', m, 0, 50)).toBe(224);
    expect(dragScrollTop('board', m, 600, 500)).toBe(672);
    expect(dragScrollTop('board', m, 100, -500)).toBe(0);
    expect(trackPressStep('board', m, 5)).toBe(-40);
    expect(trackPressStep('board', m, 220)).toBe(40);
    expect(trackPressStep('board', m, 30)).toBe(0);
    expect(trackPressStep('board', m, 100)).toBe(196);
    expect(trackPressStep('panel', { ...m, scrollTop: 672 }, 5)).toBe(-196);
  });
});

describe('missing Git', () => {
  it('recognises the error, the moved Git and when a prompt is due', () => {
    expect(isMissingGitError(coreError('Lumo needs Git for Windows for this.', 'git_missing'))).toBe(true);
    expect(isMissingGitError(coreError('Lumo needs git for this (checkpoints …).', 'git_missing'))).toBe(true);
    expect(isMissingGitError(new Error('Lumo needs Git for Windows to do that.'))).toBe(false);
    expect(isMissingGitError(coreError("OpenCode isn't installed", 'not_installed'))).toBe(false);
    expect(isMissingGitError('git failed')).toBe(false);
    expect(gitMovedWarning({ found: false, reason: 'chosen_changed' })).toBe(kGitChosenMoved);
    expect(gitMovedWarning({ found: true, reason: 'chosen_changed' })).toBeNull();
    expect([
      gitPromptDue(null, true),
      gitPromptDue({ found: false }, false),
      gitPromptDue({ found: false }, true),
    ]).toEqual([false, false, true]);
    const windows = kWindowsWords.git;
    expect(gitInstallHint({ found: false, winget: false }, 'terminal', windows)).toMatch(/^Installing in the terminal/);
    expect(gitInstallHint({ found: false, winget: false }, null, windows)).toMatch(/^winget isn't on this PC/);
    expect(gitInstallHint({ found: false }, null, windows)).toMatch(/installs it with winget/);
    expect(gitInstallHint({ found: false }, null, kLinuxWords.git)).toMatch(
      /package manager \(for example sudo apt install git\)/,
    );
    expect(gitInstallHint({ found: false, winget: false }, null, kLinuxWords.git)).toMatch(/download page for Linux/);
  });
});
