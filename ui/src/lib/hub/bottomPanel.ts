// The rules of the hub's bottom panel (Setup, Run and the chat's terminals): its tabs, its stored
// open state and height, the texts it shows for runs and commands, the size of a new terminal and
// where a terminal's keystrokes go.

/** One in-app terminal of a chat, as `term_list` and `term_open` give it. */
export interface TermEntry {
  id: string;
  n: number;
  busy: string | null;
  /** Set by the panel when the shell ended. */
  exited?: boolean;
}

export interface Ports {
  base: number;
  count: number;
}

/** The run script's state, as the run commands answer it. */
export interface RunStatus {
  state: string;
  cmd: string | null;
  source: 'mine' | 'project' | null;
  ports: Ports | null;
  logged?: boolean;
  stopped?: boolean;
  code?: number | null;
  adopted?: boolean;
  pid?: number | null;
}

/** The workspace set-up's state, as `setup_status` gives it. */
export interface SetupStatus {
  state: 'none' | 'running' | 'failed' | 'done' | string;
  output?: string[];
  /** The failed script's exit code. */
  code?: number | null;
  secs?: number | null;
  /** The headline of the set-up ("Couldn't make the workspace."). */
  label?: string | null;
}

/** The set-up of a project and workspace, as `workspace_setup_get` gives it. */
export interface SetupView {
  root?: string;
  repo: {
    script: string | null;
    files: string[];
    run: string | null;
    source?: string | null;
    from?: string | null;
    local?: 'new' | 'changed' | null;
    /** Why the settings file in force doesn't parse; absent when it reads. */
    fault?: string | null;
  };
  mine: { script: string | null; files: string[]; run?: string | null };
  ports: Ports | number | null;
}

/** The latest set-up event of a chat's transcript. */
export interface SetupRow {
  status?: string;
  text?: string;
  secs?: number | null;
  output?: string;
}

export type SetupFocus = 'setup' | 'run' | null;

export interface PanelTab {
  key: string;
  label: string;
  term?: TermEntry;
}

/** The key of the tab that stands for a terminal being started. */
export const kNewTermKey = 'term:new';

/** The tabs for a chat's terminals: Setup, Run, then each terminal by its number. */
export function panelTabs(terms: readonly TermEntry[]): PanelTab[] {
  const sorted = [...terms].sort((a, b) => a.n - b.n);
  return [
    { key: 'setup', label: 'Setup' },
    { key: 'run', label: 'Run' },
    ...sorted.map((term) => ({ key: termKey(term.id), label: termLabel(term.n), term })),
  ];
}

export function termKey(id: string): string {
  return `t:${id}`;
}

export function termLabel(n: number): string {
  return n === 1 ? 'Terminal' : `Terminal ${n}`;
}

/** The number of a new terminal: one above the highest in use, 1 when there is none. */
export function nextTermNumber(terms: readonly TermEntry[]): number {
  return terms.reduce((high, term) => Math.max(high, term.n), 0) + 1;
}

/** The tab to select after closing `closedKey`: the one left of it, else Run. */
export function tabAfterClose(tabs: readonly PanelTab[], closedKey: string): string {
  const at = tabs.findIndex((tab) => tab.key === closedKey);
  return at > 0 ? tabs[at - 1]!.key : 'run';
}

// The panel's open state and height, kept in the page's storage.

export const kPanelKey = 'lumo.panel';
export const kMinPanelHeight = 120;
const kDefaultPanelHeight = 240;

export interface PanelState {
  open: boolean;
  height: number;
}

/** The stored panel state; anything missing or unreadable gives a closed panel of 240 pixels. */
export function readPanelState(text: string | null): PanelState {
  let data: unknown = null;
  try {
    data = text === null ? null : JSON.parse(text);
  } catch {
    data = null;
  }
  const stored = data && typeof data === 'object' ? (data as { open?: unknown; height?: unknown }) : {};
  const height =
    typeof stored.height === 'number' && Number.isFinite(stored.height) && stored.height >= kMinPanelHeight
      ? Math.round(stored.height)
      : kDefaultPanelHeight;
  return { open: stored.open === true, height };
}

export function panelStateText(state: PanelState): string {
  return JSON.stringify({ open: state.open, height: state.height });
}

/** A panel height kept between 120 and 160 pixels short of the pane, never below 120. */
export function clampPanelHeight(height: number, paneHeight: number): number {
  return Math.round(Math.max(kMinPanelHeight, Math.min(height, paneHeight - 160)));
}

// Texts.

/** A command's first line, trimmed, cut to 40 characters. */
export function commandCut(command: string): string {
  const line = (command.split('\n')[0] ?? '').trim();
  return [...line].length > 40 ? `${[...line].slice(0, 39).join('')}…` : line;
}

/** The question before ending a chat whose terminals still run commands; none when none do. */
export function stillRunningWarning(commands: readonly string[]): string | null {
  if (!commands.length) return null;
  const names = commands.map(commandCut).join(', ');
  return commands.length === 1 ? `${names} is still running — stop it?` : `${names} are still running — stop them?`;
}

/** The question before closing a terminal that runs `command`. */
export function closeBusyQuestion(command: string): string {
  return `${commandCut(command)} is still running in this terminal. Close it and stop it?`;
}

/** The line an ended terminal prints. */
export function shellEndedLine(code: number | null | undefined): string {
  const exit = typeof code === 'number' ? ` (exit ${code})` : '';
  return `\r\n\x1b[2m[the shell ended${exit} — press a key for a new one]\x1b[0m\r\n`;
}

export function sourceText(source: string | null | undefined): string {
  if (source === 'mine') return 'yours (Setup & Run)';
  if (source === 'project') return "the team's (.lumo/settings.toml)";
  return '';
}

export const kPortsTitle = 'Free ports kept for this workspace — your command can use $LUMO_PORT';

export function portsText(ports: Ports | null | undefined): string {
  if (!ports || typeof ports.base !== 'number') return '';
  if (ports.count > 1) return `Ports ${ports.base}–${ports.base + ports.count - 1} · $LUMO_PORT`;
  if (ports.count === 1) return `Port ${ports.base} · $LUMO_PORT`;
  return '';
}

// The Run tab.

export function runIsLive(status: RunStatus | null): boolean {
  return status?.state === 'running' || status?.state === 'stopping';
}

/** A run that ended by itself with a real failure: not stopped by the user, code set, not 0 or 143. */
export function runFailed(status: RunStatus | null): boolean {
  return (
    status?.state === 'exited' &&
    !status.stopped &&
    typeof status.code === 'number' &&
    status.code !== 0 &&
    status.code !== 143
  );
}

/**
 * What the Run tab shows: nothing before the status is known, the "Set up" button when no command
 * is set, the big "Run" button before any run, otherwise the run bar.
 */
export function runLook(status: RunStatus | null): 'none' | 'setup' | 'start' | 'bar' {
  if (!status) return 'none';
  const live = runIsLive(status);
  if (!status.cmd && !live) return 'setup';
  if (!live && status.state !== 'exited' && !status.logged) return 'start';
  return 'bar';
}

export function runButtonTitle(status: RunStatus): string {
  const source = sourceText(status.source);
  return `Runs ${status.cmd ?? ''}${source ? ` — ${source}` : ''}`;
}

// The Setup tab.

/**
 * Whether the workspace has a set-up of its own: the team's script or files, the user's script,
 * or a file list of the user's other than the default ".env*"; null when it is unknown.
 */
export function hasSetup(view: SetupView | null | undefined): boolean | null {
  if (!view) return null;
  const blank = (text: string | null | undefined): boolean => !text?.trim();
  const files = view.mine.files ?? [];
  const onlyDefault = files.length === 1 && files[0] === '.env*';
  return (
    !blank(view.repo.script) ||
    (view.repo.files ?? []).length > 0 ||
    !blank(view.mine.script) ||
    (files.some((f) => !blank(f)) && !onlyDefault)
  );
}

export function setupHead(state: string): string {
  if (state === 'running') return 'Setting up this workspace…';
  if (state === 'failed') return 'The setup failed';
  return 'Setup done';
}

// Terminals.

/** The size in cells of a new terminal for a body of the given pixel size (600×200 when unknown). */
export function newTermSize(box: { width: number; height: number } | null): { cols: number; rows: number } {
  const width = box?.width ?? 600;
  const height = box?.height ?? 200;
  return {
    cols: Math.max(20, Math.floor((width - 14) / 7.2)),
    rows: Math.max(4, Math.floor((height - 6) / 14.4)),
  };
}

export type ViewState = 'live' | 'exited' | 'respawning';

/** Where a chunk of keystrokes typed in a terminal view goes. */
export function routeKeys(
  termId: string | null,
  state: ViewState,
  chunk: string,
): 'drop' | 'write' | 'respawn' | 'queue' {
  if (!termId) return 'drop';
  if (state === 'live') return 'write';
  if (chunk === '\x1b[I' || chunk === '\x1b[O') return 'drop';
  return state === 'exited' ? 'respawn' : 'queue';
}

/** The bytes of a Base64 text; an unreadable text gives none. */
export function base64Bytes(text: string): Uint8Array {
  try {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  } catch {
    return new Uint8Array(0);
  }
}

/**
 * When to ask the core again which terminals are busy: the core tells nothing when a command
 * starts, so the list is read 300 ms after an Enter and then, while output follows it, at most once
 * a second, until a read finds the terminal idle. A list asked for before a terminal's last Enter
 * says nothing of the command that Enter started, so it never ends the watch of that terminal.
 */
export class BusyWatch {
  #watching = new Set<string>();
  // The count of Enters so far, and the count at each terminal's last Enter.
  #enters = 0;
  #enteredAt = new Map<string, number>();
  #timer: ReturnType<typeof setTimeout> | null = null;
  #last = -Infinity;
  readonly #refresh: () => void;
  readonly #now: () => number;

  constructor(refresh: () => void, now: () => number = () => Date.now()) {
    this.#refresh = refresh;
    this.#now = now;
  }

  /** Keystrokes went to terminal `id`. */
  typed(id: string, chunk: string): void {
    if (!chunk.includes('\r')) return;
    this.#enteredAt.set(id, ++this.#enters);
    this.#watching.add(id);
    this.#schedule(300, true);
  }

  /** Output came from terminal `id`. */
  output(id: string): void {
    if (!this.#watching.has(id) || this.#timer) return;
    this.#schedule(Math.max(0, this.#last + 1000 - this.#now()), false);
  }

  /** Taken when the list is asked for, and given to `listed` with its answer. */
  asking(): number {
    return this.#enters;
  }

  /**
   * A fresh list, asked for at `asked` (from `asking`; a terminal's end counts as asked after
   * everything): busy terminals are watched, and those it finds idle or gone stop being watched.
   */
  listed(terms: readonly TermEntry[], asked = Infinity): void {
    const current = (id: string) => asked >= (this.#enteredAt.get(id) ?? 0);
    for (const term of terms) {
      if (term.busy) this.#watching.add(term.id);
      else if (current(term.id)) this.#watching.delete(term.id);
    }
    for (const id of [...this.#watching])
      if (current(id) && !terms.some((t) => t.id === id)) {
        this.#watching.delete(id);
        this.#enteredAt.delete(id);
      }
  }

  dispose(): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    this.#watching.clear();
    this.#enteredAt.clear();
  }

  #schedule(delay: number, replace: boolean): void {
    if (this.#timer && !replace) return;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#last = this.#now();
      this.#refresh();
    }, delay);
  }
}

/** The latest set-up event among a chat's transcript entries, or none. */
export function latestSetupRow(rows: readonly { kind: string; [field: string]: unknown }[]): SetupRow | null {
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i]!;
    if (row.kind !== 'setup') continue;
    return {
      status: typeof row.status === 'string' ? row.status : undefined,
      text: typeof row.text === 'string' ? row.text : undefined,
      secs: typeof row.secs === 'number' ? row.secs : null,
      output: typeof row.output === 'string' ? row.output : undefined,
    };
  }
  return null;
}
