// The texts about a missing Git for Windows that the hub and onboarding show.

export const kNoGitTitle = 'Lumo needs Git for Windows';
export const kNoGitExplanation =
  "Lumo keeps a checkpoint before every turn, and Undo, workspaces, Changes, Fork and pull requests all use git. Claude Code runs its tools in Git for Windows' Git Bash too.";
export const kGitChosenMoved = 'The Git you chose has changed or moved. Choose it again or install Git.';
export const kGitInstallingHint = 'Installing in the terminal window… Lumo checks again when it finishes.';
export const kGitPageOpenedHint =
  "Git's download page opened in your browser. When Git is installed, press Check again.";
export const kGitNoWingetHint =
  "winget isn't on this PC, so Install Git for Windows opens Git's download site in your browser. Run Git's installer with its usual choices, then press Check again.";
export const kGitWingetHint =
  "Install Git for Windows opens a terminal window that installs it with winget. Windows asks you to allow Git's installer; Lumo checks again by itself when the window says it's done. If that doesn't work, download it from Git's download site.";
export const kGitInstallLabel = 'Install Git for Windows';
export const kGitCheckLabel = 'Check again';
export const kGitCheckingLabel = 'Checking…';
export const kGitChooseLabel = 'Choose git.exe…';
export const kGitChooseTitle = 'Choose git.exe';
export const kGitDownloadLabel = 'Download Git for Windows';
export const kGitDownloadUrl = 'https://git-scm.com/download/win';

export interface GitCheck {
  found: boolean;
  reason?: string | null;
  path?: string | null;
  winget?: boolean;
}

/** Whether an error is the core's missing-Git error. */
export function isMissingGitError(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return text.includes(kNoGitTitle);
}

/** A prompt about Git is due when the check is known, Git is missing and the caller asks for one. */
export function gitPromptDue(check: GitCheck | null | undefined, wanted: boolean): boolean {
  return wanted && check != null && !check.found;
}

export function gitMovedWarning(check: GitCheck): string | null {
  return !check.found && check.reason === 'chosen_changed' ? kGitChosenMoved : null;
}

export type GitInstallState = 'terminal' | 'page' | null;

/** The hint under a missing Git: what happened after an install step, else how installing works. */
export function gitInstallHint(check: GitCheck, install: GitInstallState): string {
  if (install === 'terminal') return kGitInstallingHint;
  if (install === 'page') return kGitPageOpenedHint;
  return check.winget === false ? kGitNoWingetHint : kGitWingetHint;
}
