// The Agents page's state: the agents' statuses, the selected agent with its accounts, spending,
// providers, local servers and model catalogue, the new-chat defaults, the one open form, the
// logins waiting in their terminal windows and the tested connections; with every action the
// page's buttons start. Failed reads leave what was shown; failed actions show their text.

import { invokeCommand, listen, type HarnessStatus } from '../bridge';
import { errorText } from '../foundation/errors';
import type { ModelCatalog } from '../hub/composerMenus';
import {
  defaultsFrom,
  newConnectionDefaults,
  newLoginName,
  refreshFailure,
  splitModels,
  withStatus,
  type AgentAccount,
  type AgentDefaults,
  type AgentUpdateResult,
  type ApiCost,
  type ConnectState,
} from './agents';

export const kAgentOrder = ['claude', 'codex', 'gemini', 'opencode', 'cursor', 'pi'] as const;
/** How long a login is marked waiting at most. */
export const kLoginWaitMs = 5 * 60 * 1000;

export type AgentForm =
  | { kind: 'account'; name: string; error: string }
  | { kind: 'key' | 'models'; account: string; value: string; error: string }
  | {
      kind: 'connection';
      provider: string;
      name: string;
      key: string;
      baseUrl: string;
      region: string;
      project: string;
      models: string;
      error: string;
    };

/** What a tested connection's sub-line shows. */
export type TestState = { state: 'testing' } | { state: 'done'; models: number } | { state: 'failed'; error: string };

/** The terminal a page button opens: the core looks its command up in the agent's status. */
export type TerminalAction = 'install' | 'signin' | 'update' | 'node';

/** What the page tells the hub: the agent picked, a fresh status read, a tested catalogue. */
export interface AgentsHooks {
  onSelect?: (id: string) => void;
  onRefreshHarnesses?: (fresh: boolean) => void;
  onCatalog?: (key: string, catalog: ModelCatalog) => void;
}

export class AgentsState {
  harnesses = $state.raw<HarnessStatus[]>([]);
  loaded = $state(false);
  selected = $state<string>('claude');
  accounts = $state.raw<AgentAccount[]>([]);
  costs = $state.raw<ApiCost[]>([]);
  providers = $state.raw<string[]>([]);
  local = $state.raw<string[]>([]);
  catalog = $state.raw<ModelCatalog | null>(null);
  catalogLoading = $state(false);
  catalogError = $state<string | null>(null);
  defaults = $state<AgentDefaults | null>(null);
  updates = $state.raw<Record<string, AgentUpdateResult>>({});
  connect = $state<ConnectState>(null);
  connectError = $state('');
  error = $state('');
  form = $state<AgentForm | null>(null);
  /** Logins waiting in their terminal windows: "<agent>:<name>" → when the wait ends. */
  waiting = $state<Record<string, number>>({});
  tests = $state<Record<string, TestState>>({});
  rowErrors = $state<Record<string, string>>({});
  refreshing = $state<Record<string, boolean>>({});
  /** Catalogues of tested connections, "<agent>:<name>" (the hub's cache of them). */
  catalogs: Record<string, ModelCatalog> = {};
  #checkAgain = false;
  #latest = 0;
  #now: () => number;
  #hooks: AgentsHooks;

  /** `seed`: the statuses the hub already holds, shown until the page's own read answers. */
  constructor(seed: readonly HarnessStatus[] = [], hooks: AgentsHooks = {}, now: () => number = Date.now) {
    this.harnesses = [...seed];
    this.loaded = seed.length > 0;
    this.#hooks = hooks;
    this.#now = now;
  }

  readonly status: HarnessStatus | undefined = $derived(this.harnesses.find((h) => h.id === this.selected));

  /** Reads everything the page shows for the first time and follows the core's events. */
  async start(agent: string = this.selected): Promise<() => void> {
    this.selected = agent;
    const offs = await Promise.all([
      listen<{ id?: string; status?: HarnessStatus | null }>('lumo://agents', (e) => this.#onAgents(e.payload)),
      listen<{
        harness?: string;
        account?: string;
        loading?: boolean;
        catalog?: ModelCatalog | null;
        error?: string | null;
      }>('lumo://models', (e) => this.#onModels(e.payload)),
      listen<{ state?: string; error?: string | null }>('lumo://antigravity-connect', (e) =>
        this.#onConnect(e.payload),
      ),
      listen('lumo://agent-updated', () => void this.loadUpdates()),
    ]);
    // The costs and the local servers cover the whole page; the local servers' read waits on
    // loopback time limits, so the agent's card does not wait for it.
    const pageWide = this.#loadPageWide();
    await Promise.all([this.#quickCheck(), this.loadDefaults(), this.loadUpdates()]);
    await Promise.all([this.select(this.selected), pageWide]);
    return () => offs.forEach((off) => off());
  }

  // Every agent's status: scanned when none is known yet, else each agent's version probed.
  async #quickCheck(): Promise<void> {
    try {
      const list = await invokeCommand('agents_quick_check');
      if (list?.length) this.harnesses = list;
    } catch (error) {
      console.warn('[settings] agents_quick_check', error);
    }
    this.loaded = true;
  }

  async #loadPageWide(): Promise<void> {
    await Promise.all([
      invokeCommand('api_costs').then(
        (list) => (this.costs = list ?? []),
        (error) => console.warn('[settings] api_costs', error),
      ),
      invokeCommand('local_providers').then(
        (list) => (this.local = list ?? []),
        (error) => console.warn('[settings] local_providers', error),
      ),
    ]);
  }

  async loadStatuses(fresh: boolean): Promise<void> {
    try {
      this.harnesses = (await invokeCommand('harness_status', { fresh })) ?? [];
    } catch (error) {
      console.warn('[settings] harness_status', error);
    }
    this.loaded = true;
  }

  async loadDefaults(): Promise<void> {
    try {
      this.defaults = defaultsFrom(await invokeCommand('agent_defaults'), kAgentOrder);
    } catch (error) {
      console.warn('[settings] agent_defaults', error);
    }
  }

  async loadUpdates(): Promise<void> {
    try {
      const reply = await invokeCommand('agent_updates_status');
      this.updates = (reply?.results ?? {}) as Record<string, AgentUpdateResult>;
    } catch (error) {
      console.warn('[settings] agent_updates_status', error);
    }
  }

  /** Selects an agent: closes the forms, clears the error, and reads what its card shows. */
  async select(id: string): Promise<void> {
    const mine = ++this.#latest;
    this.selected = id;
    this.#hooks.onSelect?.(id);
    this.form = null;
    this.error = '';
    this.catalog = null;
    this.catalogError = null;
    this.accounts = [];
    this.providers = [];
    const keep = <T>(p: Promise<T>, set: (v: T) => void, what: string) =>
      p.then(
        (v) => {
          if (mine === this.#latest) set(v);
        },
        (error) => console.warn('[settings] ' + what, error),
      );
    const reads: Promise<void>[] = [
      this.loadAccounts(),
      keep(
        invokeCommand('connection_providers', { harness: id }),
        (list) => (this.providers = list ?? []),
        'connection_providers',
      ),
    ];
    if (this.#catalogWanted()) reads.push(this.loadCatalog(false));
    await Promise.all(reads);
  }

  #catalogWanted(): boolean {
    const s = this.status;
    if (!s?.installed) return false;
    return !(s.models_need_sign_in && s.auth?.kind === 'none');
  }

  async loadAccounts(): Promise<void> {
    const id = this.selected;
    try {
      const list = (await invokeCommand('accounts_list', { harness: id })) ?? [];
      if (id === this.selected) this.accounts = list;
    } catch (error) {
      console.warn('[settings] accounts_list', error);
    }
  }

  async loadCatalog(refresh: boolean): Promise<void> {
    const id = this.selected;
    this.catalogLoading = true;
    try {
      const catalog = await invokeCommand('models_catalog', { harness: id, account: null, refresh });
      if (id === this.selected) {
        this.catalog = catalog;
        this.catalogError = null;
      }
    } catch (error) {
      if (id === this.selected) this.catalogError = errorText(error);
    } finally {
      if (id === this.selected) this.catalogLoading = false;
    }
  }

  /** The check-again button: accounts, statuses, costs and local servers afresh, and a model refresh. */
  async checkAgain(): Promise<void> {
    this.error = '';
    this.#checkAgain = this.catalog !== null;
    const id = this.selected;
    this.#hooks.onRefreshHarnesses?.(true);
    await Promise.all([
      this.loadAccounts(),
      this.loadStatuses(true),
      this.#loadPageWide(),
      invokeCommand('agent_models_refresh', { harness: id }).catch((e) => this.#fail(e)),
    ]);
  }

  // ---- Actions ------------------------------------------------------------------------------

  #fail(error: unknown): void {
    this.error = errorText(error);
  }

  /** Opens a terminal window for one of the agent's own commands (`harness` null: not an agent's). */
  async openTerminal(action: TerminalAction): Promise<void> {
    this.error = '';
    try {
      await invokeCommand('harness_open_terminal', { harness: this.selected, action });
    } catch (error) {
      this.#fail(error);
    }
  }

  /** `pageOpened`: what to say when the download page opened instead of an installer. */
  async installGit(pageOpened: string): Promise<void> {
    this.error = '';
    try {
      if ((await invokeCommand('git_install')) === 'link') this.error = pageOpened;
    } catch (error) {
      this.#fail(error);
    }
  }

  async reinstall(): Promise<void> {
    this.error = '';
    try {
      await invokeCommand('harness_reinstall', { harness: this.selected });
    } catch (error) {
      this.#fail(error);
    }
  }

  async update(): Promise<void> {
    this.error = '';
    if (this.selected === 'gemini') return this.openTerminal('install');
    try {
      await invokeCommand('harness_update', { harness: this.selected });
    } catch (error) {
      this.#fail(error);
    }
  }

  async openUpdateLog(): Promise<void> {
    try {
      await invokeCommand('agent_update_log_open', { harness: this.selected });
    } catch (error) {
      this.#fail(error);
    }
  }

  /** The connect button: Antigravity signs in inside Lumo, the others in a terminal window. */
  async connectAgent(): Promise<void> {
    this.error = '';
    if (this.status?.connect_in_app) {
      this.connect = 'waiting';
      this.connectError = '';
      try {
        await invokeCommand('antigravity_connect');
      } catch (error) {
        this.connect = 'failed';
        this.connectError = errorText(error);
      }
      return;
    }
    await this.openTerminal('signin');
  }

  // ---- Forms --------------------------------------------------------------------------------

  openAccountForm(): void {
    this.form = { kind: 'account', name: newLoginName(this.accounts), error: '' };
  }

  openConnectionForm(provider: string): void {
    const d = newConnectionDefaults(provider, this.accounts);
    this.form = {
      kind: 'connection',
      provider,
      name: d.name,
      key: '',
      baseUrl: d.baseUrl,
      region: d.region,
      project: '',
      models: '',
      error: '',
    };
  }

  openEditForm(kind: 'key' | 'models', account: AgentAccount): void {
    this.form = {
      kind,
      account: account.name,
      value: kind === 'models' ? (account.models ?? []).join(', ') : '',
      error: '',
    };
  }

  closeForm(): void {
    this.form = null;
  }

  async submitForm(): Promise<void> {
    const form = this.form;
    if (!form) return;
    const harness = this.selected;
    try {
      if (form.kind === 'account') {
        if (!form.name.trim()) return;
        const name = await invokeCommand('account_add', { harness, name: form.name.trim() });
        this.form = null;
        await this.loadAccounts();
        this.#markWaiting(harness, typeof name === 'string' ? name : form.name.trim());
      } else if (form.kind === 'connection') {
        if (!form.name.trim()) return;
        const orNull = (t: string) => (t.trim() ? t.trim() : null);
        const added = await invokeCommand('connection_add', {
          harness,
          name: form.name.trim(),
          provider: form.provider,
          credential: orNull(form.key),
          baseUrl: orNull(form.baseUrl),
          region: orNull(form.region),
          project: orNull(form.project),
          models: splitModels(form.models),
        });
        this.form = null;
        await this.loadAccounts();
        await this.testConnection(added?.name ?? form.name.trim());
      } else {
        const change = form.kind === 'key' ? { credential: form.value } : { models: splitModels(form.value) };
        await invokeCommand('connection_update', { harness, name: form.account, ...change });
        this.form = null;
        await this.loadAccounts();
      }
    } catch (error) {
      if (this.form === form) this.form = { ...form, error: errorText(error) };
    }
  }

  // ---- Accounts -----------------------------------------------------------------------------

  #key(name: string, harness = this.selected): string {
    return harness + ':' + name;
  }

  #markWaiting(harness: string, name: string): void {
    this.waiting = { ...this.waiting, [this.#key(name, harness)]: this.#now() + kLoginWaitMs };
  }

  isWaiting(name: string): boolean {
    const until = this.waiting[this.#key(name)];
    return until !== undefined && until > this.#now();
  }

  #rowFail(name: string, error: unknown): void {
    this.rowErrors = { ...this.rowErrors, [this.#key(name)]: errorText(error) };
  }

  rowError(name: string): string {
    return this.rowErrors[this.#key(name)] ?? '';
  }

  async login(account: AgentAccount): Promise<void> {
    if (account.name === 'default') return this.connectAgent();
    try {
      await invokeCommand('account_login', { harness: this.selected, name: account.name });
      this.#markWaiting(this.selected, account.name);
    } catch (error) {
      this.#rowFail(account.name, error);
    }
  }

  async shift(account: AgentAccount, delta: -1 | 1): Promise<void> {
    try {
      await invokeCommand('account_shift', { harness: this.selected, name: account.name, delta });
      await this.loadAccounts();
    } catch (error) {
      this.#rowFail(account.name, error);
    }
  }

  async remove(account: AgentAccount): Promise<void> {
    try {
      await invokeCommand('account_remove', { harness: this.selected, name: account.name });
      await this.loadAccounts();
    } catch (error) {
      this.#rowFail(account.name, error);
    }
  }

  async refreshLimits(account: AgentAccount): Promise<void> {
    const key = this.#key(account.name);
    this.refreshing = { ...this.refreshing, [key]: true };
    const { [key]: _, ...rest } = this.rowErrors;
    this.rowErrors = rest;
    try {
      await invokeCommand('account_usage_refresh', { harness: this.selected, name: account.name });
      await this.loadAccounts();
    } catch (error) {
      this.rowErrors = { ...this.rowErrors, [key]: 'refresh:' + refreshFailure(error) };
    } finally {
      this.refreshing = { ...this.refreshing, [key]: false };
    }
  }

  testState(name: string): TestState | undefined {
    return this.tests[this.#key(name)];
  }

  async testConnection(name: string): Promise<void> {
    const harness = this.selected;
    const key = this.#key(name, harness);
    this.tests = { ...this.tests, [key]: { state: 'testing' } };
    try {
      const catalog = await invokeCommand('connection_test', { harness, name });
      this.catalogs[key] = catalog;
      this.#hooks.onCatalog?.(key, catalog);
      this.tests = { ...this.tests, [key]: { state: 'done', models: catalog?.models?.length ?? 0 } };
    } catch (error) {
      this.tests = { ...this.tests, [key]: { state: 'failed', error: errorText(error).slice(0, 120) } };
    }
  }

  // ---- New chats ----------------------------------------------------------------------------

  async choose(part: 'model' | 'effort', value: string): Promise<void> {
    if (!this.defaults) return;
    const entry = { ...(this.defaults[this.selected] ?? { model: '', effort: '' }), [part]: value };
    this.defaults = { ...this.defaults, [this.selected]: entry };
    // Only the part chosen: the rest may have changed since the page read it.
    try {
      await invokeCommand('lumo_config_set', { key: 'agent_defaults', value: { [this.selected]: { [part]: value } } });
    } catch (error) {
      this.#fail(error);
    }
  }

  // ---- Events -------------------------------------------------------------------------------

  #onAgents(payload: { id?: string; status?: HarnessStatus | null } | null): void {
    const status = payload?.status;
    if (status) this.harnesses = withStatus(this.harnesses, status);
    const id = payload?.id;
    if (!id || id !== this.selected) return;
    void this.loadAccounts();
    for (const [key, until] of Object.entries(this.waiting)) {
      if (!key.startsWith(id + ':')) continue;
      const name = key.slice(id.length + 1);
      if (until <= this.#now()) {
        this.#endWait(key);
        continue;
      }
      invokeCommand('account_status', { harness: id, name }).then(
        (done) => {
          if (done) {
            this.#endWait(key);
            void this.loadAccounts();
          }
        },
        (error) => console.warn('[settings] account_status', error),
      );
    }
  }

  #endWait(key: string): void {
    const { [key]: _, ...rest } = this.waiting;
    this.waiting = rest;
  }

  #onModels(
    p: {
      harness?: string;
      account?: string;
      loading?: boolean;
      catalog?: ModelCatalog | null;
      error?: string | null;
    } | null,
  ): void {
    if (!p || p.harness !== this.selected || (p.account ?? 'default') !== 'default') return;
    if (p.loading) {
      if (!this.#checkAgain) this.catalog = null;
      this.catalogLoading = true;
      return;
    }
    this.#checkAgain = false;
    this.catalogLoading = false;
    if (p.catalog) {
      this.catalog = p.catalog;
      this.catalogError = null;
    } else {
      this.catalog = null;
      this.catalogError = p.error ?? '';
    }
  }

  #onConnect(p: { state?: string; error?: string | null } | null): void {
    const state = p?.state;
    if (state === 'done') {
      this.connect = null;
      this.connectError = '';
    } else if (state === 'waiting' || state === 'failed') {
      this.connect = state;
      this.connectError = p?.error ?? '';
    }
    if (state !== 'waiting') {
      void this.loadStatuses(true);
      void this.loadAccounts();
    }
  }
}
