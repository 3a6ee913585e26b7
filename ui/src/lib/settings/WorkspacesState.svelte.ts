// The Workspaces page's state: where workspaces go, the branch start with its check, the ports,
// the shells and the archive answers. Failed reads keep the defaults; a failed save says so in a
// notice.

import { invokeCommand, type Settings } from '../bridge';
import { errorText } from '../foundation/errors';
import { readSettings, writeSetting } from '../foundation/settings';
import {
  archiveAnswersOf,
  branchExample,
  branchPrefixTypeOf,
  chosenShell,
  kDefaultPorts,
  storedPorts,
  typedPorts,
  type ArchiveAnswers,
  type BranchPrefixType,
  type ShellId,
  type TerminalShells,
} from './workspaces';
import { notSaved, warn } from './warn';

export type BranchCheck = { prefix: string } | { error: string };

export class WorkspacesState {
  where = $state<string | null>(null);
  prefixType = $state<BranchPrefixType>('lumo');
  ownStart = $state('');
  workNames = $state(false);
  githubLogin = $state('');
  ports = $state(kDefaultPorts);
  check = $state.raw<BranchCheck | null>(null);
  shells = $state<TerminalShells | null>(null);
  archive = $state.raw<ArchiveAnswers>({ all: false, projects: {} });
  // How many looks and changes of the archive answers were made: only the newest look applies.
  private archiveAsked = 0;
  projects = $state.raw<{ folder: string; name: string }[]>([]);
  readonly example: string = $derived(branchExample(this.prefixType, this.ownStart, this.check, this.workNames));
  #checks = 0;

  applySettings(settings: Settings): void {
    this.prefixType = branchPrefixTypeOf(settings.branch_prefix_type);
    this.ownStart = typeof settings.branch_prefix === 'string' ? settings.branch_prefix : '';
    this.workNames = settings.work_names === true;
    this.githubLogin = typeof settings.github_login === 'string' ? settings.github_login : '';
    this.ports = storedPorts(settings.ports_per_workspace);
  }

  async load(): Promise<void> {
    await Promise.all([
      readSettings().then(async (settings) => {
        this.applySettings(settings);
        if (this.prefixType !== 'custom' || this.ownStart.trim() !== '') await this.#check();
      }, warn('lumo_config_get')),
      invokeCommand('workspaces_where').then((where) => (this.where = where), warn('workspaces_where')),
      this.loadShells(),
      this.loadArchive(),
      invokeCommand('projects_recent').then((projects) => (this.projects = projects), warn('projects_recent')),
    ]);
  }

  async loadShells(): Promise<void> {
    try {
      this.shells = await invokeCommand('terminal_shells');
    } catch (error) {
      warn('terminal_shells')(error);
    }
  }

  async loadArchive(): Promise<void> {
    const asked = ++this.archiveAsked;
    try {
      const answers = archiveAnswersOf(await invokeCommand('archive_merged_list'));
      // An answer asked for before a later change or a later look is out of date: it is dropped.
      if (asked === this.archiveAsked) this.archive = answers;
    } catch (error) {
      warn('archive_merged_list')(error);
    }
  }

  /** Chooses the kind: saved once its check succeeds; "Your own" with a blank start saves nothing yet. */
  async choosePrefixType(kind: BranchPrefixType): Promise<void> {
    this.prefixType = kind;
    if (kind === 'custom' && this.ownStart.trim() === '') {
      this.check = null;
      return;
    }
    if (await this.#check()) await this.#savePrefix();
  }

  /** A keystroke in "Your start": checked, not saved. */
  async typeOwnStart(text: string): Promise<void> {
    this.ownStart = text;
    if (text.trim() === '') {
      this.#checks++;
      this.check = null;
      return;
    }
    await this.#check();
  }

  /** Leaving "Your start": saved when its check succeeds. */
  async leaveOwnStart(): Promise<void> {
    if (this.ownStart.trim() === '') return;
    if (await this.#check()) await this.#savePrefix();
  }

  setWorkNames(on: boolean): void {
    this.workNames = on;
    writeSetting('work_names', on).catch(notSaved);
  }

  /** The typed number, rounded and held to 1–100, is shown and saved. */
  setPorts(text: string): void {
    this.ports = typedPorts(text);
    writeSetting('ports_per_workspace', this.ports).catch(notSaved);
  }

  async chooseShell(which: 'terminal' | 'scripts', id: ShellId): Promise<void> {
    if (this.shells) {
      if (which === 'terminal') this.shells = { ...this.shells, ...chosenShell(id) };
      else this.shells = { ...this.shells, scripts: chosenShell(id) };
    }
    await writeSetting(which === 'terminal' ? 'terminal_shell' : 'script_shell', id).catch(notSaved);
    await this.loadShells();
  }

  async setArchiveAll(on: boolean): Promise<void> {
    this.archiveAsked++;
    this.archive = { ...this.archive, all: on };
    await invokeCommand('archive_merged_all_set', { on }).catch(notSaved);
    await this.loadArchive();
  }

  async setArchiveProject(folder: string, on: boolean | null): Promise<void> {
    this.archiveAsked++;
    this.archive = { ...this.archive, projects: { ...this.archive.projects, [folder]: on } };
    await invokeCommand('archive_merged_set', { folder, on }).catch(notSaved);
    await this.loadArchive();
  }

  /** The projects the archive rows list: the recent ones, then any other with its own answer. */
  archiveRows(): { folder: string; name: string }[] {
    const rows = this.projects.map((project) => ({ folder: project.folder, name: project.name }));
    for (const folder of Object.keys(this.archive.projects))
      if (!rows.some((row) => row.folder === folder)) rows.push({ folder, name: '' });
    return rows;
  }

  // Checks the current kind and start; an answer overtaken by a newer check is dropped. True
  // when this check is the newest and succeeded.
  async #check(): Promise<boolean> {
    const mine = ++this.#checks;
    let result: BranchCheck;
    try {
      result = { prefix: await invokeCommand('branch_prefix_check', { kind: this.prefixType, text: this.ownStart }) };
    } catch (error) {
      result = { error: errorText(error) };
    }
    if (mine !== this.#checks) return false;
    this.check = result;
    return 'prefix' in result;
  }

  async #savePrefix(): Promise<void> {
    await writeSetting('branch_prefix_type', this.prefixType).catch(notSaved);
    if (this.prefixType === 'custom') await writeSetting('branch_prefix', this.ownStart.trim()).catch(notSaved);
  }
}
