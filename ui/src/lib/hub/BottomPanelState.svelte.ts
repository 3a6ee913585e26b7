// The bottom panel's state for the open chat: its terminals, its run and set-up status and the
// actions on them. Every answer is checked against the chat it was asked for and dropped when the
// user has moved on, and a status answer is dropped when one asked after it has already come.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import { confirm } from '../input/dialogs';
import {
  BusyWatch,
  closeBusyQuestion,
  hasSetup,
  kNewTermKey,
  nextTermNumber,
  panelTabs,
  tabAfterClose,
  termKey,
  type PanelTab,
  type RunStatus,
  type SetupStatus,
  type TermEntry,
} from './bottomPanel';
import type { TermView } from './terminalViews';

/** The tab each chat showed last, for the page's life; a chat seen first gets Run. */
const selectedTabs = new Map<string, string>();

/**
 * Orders the answers to one question asked again and again: an answer counts only when no answer
 * to a later asking has come yet. The core answers on several threads, so a run status asked
 * before a save landed can come back after one asked once it had.
 */
class Newest {
  #asked = 0;
  #shown = 0;

  ask(): number {
    return ++this.#asked;
  }

  /** Whether the answer to asking `ticket` is the newest so far; it is then the one shown. */
  take(ticket: number): boolean {
    if (ticket < this.#shown) return false;
    this.#shown = ticket;
    return true;
  }
}

export interface PanelChat {
  folder: string;
  sid: string;
  wsId: string;
}

export class BottomPanelState {
  terms = $state.raw<TermEntry[]>([]);
  run = $state.raw<RunStatus | null>(null);
  setup = $state.raw<SetupStatus | null>(null);
  /** Whether the workspace has a set-up; null while unknown. */
  hasSetup = $state<boolean | null>(null);
  selected = $state('run');
  termError = $state('');
  runError = $state('');
  setupError = $state('');
  runBusy = $state(false);
  setupBusy = $state(false);

  #chat: PanelChat | null = null;
  readonly #runAsked = new Newest();
  readonly #setupAsked = new Newest();
  readonly #hasSetupAsked = new Newest();
  readonly busyWatch = new BusyWatch(() => void this.loadTerms());
  /** Ends a cached terminal view for good. */
  readonly #destroyView: (key: string) => void;
  /** Shows a terminal's view as ended, as its shell's end does (by the terminal's id). */
  readonly #endView: (id: string) => void;

  constructor(destroyView: (key: string) => void, endView: (id: string) => void = () => {}) {
    this.#destroyView = destroyView;
    this.#endView = endView;
  }

  get tabs(): PanelTab[] {
    return panelTabs(this.terms);
  }

  get sid(): string | null {
    return this.#chat?.sid ?? null;
  }

  select(key: string): void {
    this.selected = key;
    if (this.#chat) selectedTabs.set(this.#chat.sid, key);
  }

  /**
   * A new chat: everything is cleared and loaded again for it. The same chat again (the hub read
   * its record anew) changes nothing: a clear would drop the answers under way, such as the new
   * terminal a term_open is still starting.
   */
  show(chat: PanelChat): void {
    const shown = this.#chat;
    if (shown && shown.folder === chat.folder && shown.sid === chat.sid && shown.wsId === chat.wsId) return;
    this.#chat = chat;
    this.terms = [];
    this.run = null;
    this.setup = null;
    this.hasSetup = null;
    this.termError = '';
    this.runError = '';
    this.setupError = '';
    this.selected = selectedTabs.get(chat.sid) ?? 'run';
    void this.loadTerms();
    void this.loadRun();
    void this.loadSetup();
    void this.loadHasSetup();
  }

  /**
   * After the Setup & Run sheet closed or one of its changes landed in the core: the run, the
   * set-up and the set-up check again.
   */
  reload(): void {
    void this.loadRun();
    void this.loadSetup();
    void this.loadHasSetup();
  }

  #current(chat: PanelChat | null): chat is PanelChat {
    return !!chat && this.#chat === chat;
  }

  async loadTerms(): Promise<TermEntry[]> {
    const chat = this.#chat;
    if (!chat) return [];
    let list: TermEntry[];
    const shown = new Set(this.terms.filter((t) => !t.exited).map((t) => t.id));
    const asked = this.busyWatch.asking();
    try {
      const reply = await invokeCommand('term_list', { folder: chat.folder, sid: chat.sid });
      list = Array.isArray(reply) ? reply : [];
    } catch {
      // Unanswered (the connection dropped, say): what the panel shows stands until a list comes.
      return [];
    }
    if (!this.#current(chat)) return list;
    // A terminal shown live that the core no longer has ended unseen (while the connection was
    // down, say): it shows as ended, as any shell that ended, so a key starts a new one.
    const unseen = this.terms.filter((t) => shown.has(t.id) && !t.exited && !list.some((l) => l.id === t.id));
    for (const t of unseen) this.#endView(t.id);
    // A terminal whose shell ended stays as it is until it is replaced or closed.
    const ended = new Set(this.terms.filter((t) => t.exited).map((t) => t.id));
    const gone = [
      ...this.terms.filter((t) => t.exited && !list.some((l) => l.id === t.id)),
      ...unseen.map((t) => ({ ...t, busy: null, exited: true })),
    ];
    this.terms = [...list.map((t) => (ended.has(t.id) ? { ...t, busy: null, exited: true } : t)), ...gone];
    this.busyWatch.listed(list, asked);
    return list;
  }

  /** The run script's output so far for chat `sid`; null when it cannot be read. */
  async runLog(folder: string, sid: string): Promise<string | null> {
    try {
      return await invokeCommand('run_log', { folder, sid });
    } catch {
      return null;
    }
  }

  async loadRun(): Promise<void> {
    const chat = this.#chat;
    if (!chat) return;
    const ticket = this.#runAsked.ask();
    let status: RunStatus | null;
    try {
      status = await invokeCommand('run_status', { folder: chat.folder, sid: chat.sid });
    } catch {
      status = null;
    }
    if (this.#current(chat) && this.#runAsked.take(ticket)) this.run = status;
  }

  async loadSetup(): Promise<void> {
    const chat = this.#chat;
    if (!chat) return;
    const ticket = this.#setupAsked.ask();
    let status: SetupStatus | null;
    try {
      status = await invokeCommand('setup_status', { folder: chat.folder, sid: chat.sid });
    } catch {
      status = null;
    }
    if (this.#current(chat) && this.#setupAsked.take(ticket)) this.setup = status;
  }

  async loadHasSetup(): Promise<void> {
    const chat = this.#chat;
    if (!chat) return;
    const ticket = this.#hasSetupAsked.ask();
    let known: boolean | null;
    try {
      known = hasSetup(await invokeCommand('workspace_setup_get', { folder: chat.folder, ws: chat.wsId }));
    } catch {
      known = null;
    }
    if (this.#current(chat) && this.#hasSetupAsked.take(ticket)) this.hasSetup = known;
  }

  /** A shell ended: its terminal shows as ended and no longer busy. */
  ended(id: string): void {
    if (!this.terms.some((t) => t.id === id)) return;
    this.terms = this.terms.map((t) => (t.id === id ? { ...t, busy: null, exited: true } : t));
  }

  async openTerminal(size: { cols: number; rows: number }): Promise<void> {
    const chat = this.#chat;
    if (!chat) return;
    this.termError = '';
    const n = nextTermNumber(this.terms);
    try {
      const entry = await invokeCommand('term_open', { folder: chat.folder, sid: chat.sid, n, ...size });
      if (!this.#current(chat)) return;
      this.terms = [...this.terms.filter((t) => t.id !== entry.id), entry];
      this.select(termKey(entry.id));
    } catch (error) {
      if (!this.#current(chat)) return;
      this.termError = errorText(error);
      this.select(kNewTermKey);
    }
  }

  async closeTerminal(id: string): Promise<void> {
    const chat = this.#chat;
    if (!chat) return;
    const fresh = await this.loadTerms();
    const busy = (fresh.find((t) => t.id === id) ?? this.terms.find((t) => t.id === id))?.busy;
    if (busy && !(await confirm(closeBusyQuestion(busy), { kind: 'warning' }).catch(() => false))) return;
    await invokeCommand('term_close', { id }).catch(() => {});
    this.#destroyView(termKey(id));
    if (!this.#current(chat)) return;
    const key = termKey(id);
    const next = tabAfterClose(this.tabs, key);
    this.terms = this.terms.filter((t) => t.id !== id);
    if (this.selected === key) this.select(next);
  }

  /** A key pressed in an ended terminal: a new shell with the same number takes its place. */
  async respawn(old: TermEntry, view: TermView): Promise<void> {
    const chat = this.#chat;
    if (!chat) return;
    view.state = 'respawning';
    view.queue = [];
    view.term.reset();
    try {
      const entry = await invokeCommand('term_open', {
        folder: chat.folder,
        sid: chat.sid,
        n: old.n,
        cols: view.term.cols,
        rows: view.term.rows,
      });
      const queued = view.queue;
      view.queue = [];
      this.#destroyView(termKey(old.id));
      if (this.#current(chat)) {
        this.terms = this.terms.map((t) => (t.id === old.id ? entry : t));
        if (this.selected === termKey(old.id)) this.select(termKey(entry.id));
      }
      for (const data of queued) await invokeCommand('term_write', { id: entry.id, data }).catch(() => {});
    } catch (error) {
      view.state = 'exited';
      if (this.#current(chat)) this.termError = errorText(error);
    }
  }

  /** Runs one of the run commands, then reads the status again. */
  async runAction(name: 'run_start' | 'run_stop' | 'run_restart'): Promise<void> {
    const chat = this.#chat;
    if (!chat) return;
    this.runError = '';
    this.runBusy = true;
    try {
      await invokeCommand(name, { folder: chat.folder, sid: chat.sid });
    } catch (error) {
      if (this.#current(chat)) this.runError = errorText(error);
    } finally {
      if (this.#current(chat)) this.runBusy = false;
    }
    await this.loadRun();
  }

  async rerunSetup(): Promise<void> {
    const chat = this.#chat;
    if (!chat) return;
    this.setupError = '';
    this.setupBusy = true;
    try {
      await invokeCommand('setup_rerun', { folder: chat.folder, sid: chat.sid });
    } catch (error) {
      if (this.#current(chat)) this.setupError = errorText(error);
    } finally {
      if (this.#current(chat)) this.setupBusy = false;
    }
    await this.loadSetup();
  }

  dispose(): void {
    this.#chat = null;
    this.busyWatch.dispose();
  }
}
