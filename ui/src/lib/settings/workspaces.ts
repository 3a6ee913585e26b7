// The Workspaces page's settings: the branch start's kind and its example, the ports per
// workspace, the shells of the terminals and scripts, and the per-project archive answers.

export type BranchPrefixType = 'lumo' | 'github' | 'custom' | 'none';

export const kBranchPrefixKinds: readonly { kind: BranchPrefixType; label: string }[] = [
  { kind: 'lumo', label: 'Lumo' },
  { kind: 'github', label: 'GitHub name' },
  { kind: 'custom', label: 'Your own' },
  { kind: 'none', label: 'None' },
];

/** The stored kind; any other value is `lumo`. */
export function branchPrefixTypeOf(value: unknown): BranchPrefixType {
  return value === 'github' || value === 'custom' || value === 'none' ? value : 'lumo';
}

export const kDefaultPorts = 10;

/** A stored `ports_per_workspace`: a number of at least 1, rounded and capped at 100; else 10. */
export function storedPorts(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 1) return kDefaultPorts;
  return Math.min(100, Math.round(value));
}

/** A typed `ports_per_workspace`: rounded and held to 1–100; a non-number gives 10. */
export function typedPorts(text: string): number {
  const value = text.trim() === '' ? Number.NaN : Number(text);
  if (!Number.isFinite(value)) return kDefaultPorts;
  return Math.min(100, Math.max(1, Math.round(value)));
}

/** What "A new branch looks like" shows. */
export function branchExample(
  kind: BranchPrefixType,
  ownStart: string,
  check: { prefix: string } | { error: string } | null,
  workNames: boolean,
): string {
  if (check && 'error' in check) return check.error;
  if (kind === 'custom' && ownStart.trim() === '') return 'Type a start, e.g. feat';
  const prefix = check ? check.prefix : kind === 'none' ? '' : 'lumo/';
  return prefix + (workNames ? 'fix-login-redirect' : 'congo');
}

/** Where new workspaces go, as the page shows it: the folder, then "<project>" and "<name>". */
export function workspacesPath(folder: string | null): string {
  const base = folder ?? '~/Lumo/workspaces';
  const separator = base.includes('\\') ? '\\' : '/';
  return [base.replace(/[\\/]+$/, ''), '<project>', '<name>'].join(separator);
}

export type ShellId = 'powershell' | 'bash' | 'cmd';

export const kShellNames: Record<ShellId, string> = {
  powershell: 'PowerShell',
  bash: 'Git Bash',
  cmd: 'Command Prompt',
};

export interface ShellUse {
  choice: string;
  now: string;
  nowLabel: string;
  missing: boolean;
}

export interface TerminalShells extends ShellUse {
  pwsh: boolean;
  bash: boolean;
  cmd: boolean;
  scripts: ShellUse;
}

/**
 * Whether a shell can be picked: Git Bash and Command Prompt only where they are found. Windows
 * always has its own PowerShell; elsewhere PowerShell is there only when PowerShell 7 is.
 */
export function shellAvailable(shells: TerminalShells, id: ShellId, onWindows: boolean): boolean {
  if (id === 'bash') return shells.bash;
  if (id === 'cmd') return shells.cmd;
  return onWindows || shells.pwsh;
}

/** A choice shown at once as chosen, in use and not missing, before the core answers again. */
export function chosenShell(id: ShellId): ShellUse {
  return { choice: id, now: id, nowLabel: kShellNames[id], missing: false };
}

// Elsewhere the same choices are the POSIX shells, named as the core names them.
const kPosixShellNames: Record<ShellId, string> = {
  powershell: 'PowerShell',
  bash: 'bash',
  cmd: 'sh',
};

export function shellName(id: string, onWindows = true): string {
  return (onWindows ? kShellNames : kPosixShellNames)[id as ShellId] ?? id;
}

export interface ArchiveAnswers {
  all: boolean;
  projects: Record<string, boolean | null>;
}

export function archiveAnswersOf(value: unknown): ArchiveAnswers {
  const raw = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const projects: Record<string, boolean | null> = {};
  if (typeof raw.projects === 'object' && raw.projects !== null)
    for (const [folder, answer] of Object.entries(raw.projects as Record<string, unknown>))
      projects[folder] = typeof answer === 'boolean' ? answer : null;
  return { all: raw.all === true, projects };
}

/** A project's name: the recent projects' name for the folder, else the folder's last part. */
export function projectName(folder: string, names: ReadonlyMap<string, string>): string {
  const name = names.get(folder);
  if (name) return name;
  const parts = folder.split(/[\\/]+/).filter((part) => part !== '');
  return parts[parts.length - 1] ?? folder;
}
