// The texts about a missing Git that the hub and onboarding show. The words that name the
// system's own Git, its installer and its download page come from the page's word set
// (`PlatformWords.git`); the rest read the same everywhere.

import { coreErrorKind, kGitMissingKind } from '../foundation/errors';
import type { GitWords } from '../foundation/platformWords';

export const kGitChosenMoved = 'The Git you chose has changed or moved. Choose it again or install Git.';
export const kGitInstallingHint = 'Installing in the terminal window… Lumo checks again when it finishes.';
export const kGitPageOpenedHint =
  "Git's download page opened in your browser. When Git is installed, press Check again.";
export const kGitCheckLabel = 'Check again';
export const kGitCheckingLabel = 'Checking…';

export interface GitCheck {
  found: boolean;
  reason?: string | null;
  path?: string | null;
  /** Whether the system's installer is there (winget on Windows). */
  winget?: boolean;
}

/** Whether an error is the core's missing-Git error, by the kind the core gives it. */
export function isMissingGitError(error: unknown): boolean {
  return coreErrorKind(error) === kGitMissingKind;
}

/** A prompt about Git is due when the check is known, Git is missing and the caller asks for one. */
export function gitPromptDue(check: GitCheck | null | undefined, wanted: boolean): boolean {
  return wanted && check != null && !check.found;
}

export function gitMovedWarning(check: GitCheck): string | null {
  return !check.found && check.reason === 'chosen_changed' ? kGitChosenMoved : null;
}

/** What the last install step did, as `git_install` answers: a terminal window, or the download page. */
export type GitInstallAnswer = 'terminal' | 'link';

/** The hint under a missing Git: what happened after an install step, else how installing works. */
export function gitInstallHint(check: GitCheck, install: GitInstallAnswer | null, words: GitWords): string {
  if (install === 'terminal') return kGitInstallingHint;
  if (install === 'link') return kGitPageOpenedHint;
  return check.winget === false ? words.noInstallerHint : words.installHint;
}
