// The open chat's actions that its messages, composer pickers and Checks tab start: undo and redo
// of a turn, forking, retrying, reverting to a checkpoint, and changing the chat's agent, model,
// effort or permission mode. Each ends with the refresh the change needs.
import { createContext } from 'svelte';
import { invokeCommand } from '../bridge';
import { trackUiAction } from '../foundation/analytics';
import { errorText } from '../foundation/errors';
import { confirm } from '../input/dialogs';
import type { HubState } from './HubState.svelte';
import { showNotice } from './notices';
import type { RetryControl } from './chatControls';
import { matchEffort, matchModel, modelLabelIn, type ModelCatalog, type QueuedRequest } from './composerMenus';

export class ChatActions {
  readonly #hub: HubState;
  /** The permission mode in force before plan mode, per chat (this window only). */
  readonly #beforePlan = new Map<string, { mode: string; since: number }>();
  // "Implement this plan" is under way: its mode change and its send.
  #implementing = false;
  queue = $state.raw<QueuedRequest[]>([]);
  /** The open chat's agent's models, and which agent and account they are of. */
  catalog = $state.raw<ModelCatalog | null>(null);
  catalogFor = $state<string | null>(null);
  catalogLoading = $state(false);
  /** The composer's picker held open from here (a "/model" or "/effort" that named none, the empty chat's buttons). */
  openMenu = $state<'agent' | 'model' | 'effort' | null>(null);

  constructor(hub: HubState) {
    this.#hub = hub;
  }

  #chat(): { folder: string; sid: string } | null {
    const folder = this.#hub.folder;
    const sid = this.#hub.sid;
    return folder && sid ? { folder, sid } : null;
  }

  get busy(): boolean {
    return this.#hub.compose.sending || this.#hub.running;
  }

  /** Undoes turn `n`; a failure is thrown for the message to show. */
  async undo(n: number): Promise<void> {
    const chat = this.#chat();
    if (!chat) return;
    await invokeCommand('turn_undo', { ...chat, n });
    await this.#hub.fullRefresh();
  }

  async redo(): Promise<void> {
    const chat = this.#chat();
    if (!chat) return;
    await invokeCommand('turn_redo', chat);
    await this.#hub.fullRefresh();
  }

  /** Starts a new chat from before or after an entry; the new chat opens with any draft handed back. */
  async fork(at: number, mode: 'before' | 'after'): Promise<void> {
    const chat = this.#chat();
    if (!chat) return;
    const reply = await invokeCommand('chat_fork', { ...chat, at, mode });
    const session = reply?.session;
    const sid = typeof session === 'string' ? session : session?.id;
    if (!sid) return;
    await this.#hub.openChat(chat.folder, sid, 'fork');
    if (reply.draft) this.#hub.compose.draft = reply.draft;
    if (reply.attachments?.length) this.#hub.compose.draftPaths = reply.attachments;
  }

  /** Sends a failed request again; a spoken one goes into the draft to be looked at first. */
  async retry(text: string, paths: string[], voice?: number): Promise<void> {
    if (this.busy) return;
    trackUiAction('chat', 'retry');
    if (voice !== undefined) {
      const draft = this.#hub.compose.draft;
      this.#hub.compose.draft = draft.trim() ? `${draft}\n${text}` : text;
      return;
    }
    await this.sendBesideDraft(text, paths);
  }

  /**
   * Asks what a retry of the failed request `r` needs asked first: whether to go on when the turn
   * changed files before it failed, and whether to go on without the attached files that are gone
   * now. The files to send again, or null when the user said no.
   */
  async retryPaths(r: RetryControl): Promise<string[] | null> {
    const plural = (n: number, one: string, many: string): string => (n === 1 ? one : many);
    if (r.changed > 0) {
      const text = `This turn changed ${r.changed} ${plural(r.changed, 'file', 'files')} before it failed. Retry anyway?`;
      if (!(await confirm(text, { kind: 'warning', okLabel: 'Retry', cancelLabel: 'Cancel' }).catch(() => false)))
        return null;
    }
    if (!r.paths.length) return r.paths;
    // A failed check counts every file as still there.
    const gone = await invokeCommand('paths_missing', { paths: r.paths }).catch(() => [] as string[]);
    if (!gone.length) return r.paths;
    const names = gone.map((p) => p.split(/[\\/]/).pop()).join(', ');
    const text = `${names} ${plural(gone.length, "isn't", "aren't")} there any more.`;
    const okLabel = plural(gone.length, 'Retry without it', 'Retry without them');
    if (!(await confirm(text, { kind: 'warning', okLabel, cancelLabel: 'Cancel' }).catch(() => false))) return null;
    return r.paths.filter((p) => !gone.includes(p));
  }

  /** Sends the request an interrupted turn offers, as the user's own; the box keeps its draft. */
  async continueTurn(text: string): Promise<void> {
    if (this.busy) return;
    await this.sendBesideDraft(text);
  }

  /** Sends `text` (with `paths`) to the open chat, leaving what the box holds (its text and files) there. */
  async sendBesideDraft(text: string, paths: string[] = []): Promise<void> {
    const draft = this.#hub.compose.draft;
    const draftPaths = this.#hub.compose.draftPaths;
    this.#hub.compose.draft = text;
    this.#hub.compose.draftPaths = paths;
    // send() takes the box's text before it waits for anything.
    const sent = this.#hub.compose.send();
    this.#hub.compose.draft = draft;
    this.#hub.compose.draftPaths = draftPaths;
    await sent;
  }

  /** A fix an outcome entry offers: another model, the agent's default, its free model, a sign-in. */
  async modelChoice(
    choice: string,
    retry: { text: string; paths: string[]; voice?: number } | null,
    model: string | null = null,
    name: string | null = null,
  ): Promise<void> {
    const chat = this.#chat();
    if (!chat) return;
    if (choice === 'pick') {
      this.openMenu = 'model';
      return;
    }
    try {
      await invokeCommand('chat_model_choice', { ...chat, choice, model, name });
    } catch (error) {
      showNotice(errorText(error));
      return;
    }
    await this.#hub.refresh('active', 'transcript');
    if (retry && !this.busy) await this.retry(retry.text, retry.paths, retry.voice);
  }

  async revertCheckpoint(n: number): Promise<void> {
    const chat = this.#chat();
    if (!chat) return;
    let sure = false;
    try {
      sure = await confirm(`Revert the workspace files to checkpoint #${n}? Changes made after it will be discarded.`, {
        kind: 'warning',
        okLabel: 'Revert',
        cancelLabel: 'Cancel',
      });
    } catch {
      sure = false;
    }
    if (!sure) return;
    await invokeCommand('checkpoint_revert', { ...chat, n });
    await this.#hub.fullRefresh();
  }

  /** Another agent: a chat with turns continues in a new chat with a handoff. */
  async pickAgent(harness: string, hasTurns: boolean): Promise<void> {
    const chat = this.#chat();
    if (!chat || harness === this.#hub.active?.harness) return;
    try {
      if (hasTurns) await invokeCommand('session_switch', { folder: chat.folder, harness, model: null });
      else await invokeCommand('session_set_harness', { ...chat, harness });
    } catch (error) {
      showNotice(errorText(error));
    }
    await this.#hub.fullRefresh();
  }

  async pickModel(model: string | null): Promise<void> {
    const chat = this.#chat();
    if (!chat) return;
    try {
      await invokeCommand('session_set_model', { ...chat, model });
    } catch (error) {
      this.#hub.note(error);
    }
    await this.#hub.fullRefresh();
  }

  async pickEffort(effort: string | null): Promise<void> {
    const chat = this.#chat();
    if (!chat) return;
    try {
      await invokeCommand('session_set_effort', { ...chat, effort });
    } catch (error) {
      this.#hub.note(error);
    }
    await this.#hub.fullRefresh();
  }

  /** Sets the permission mode; entering plan mode remembers the mode it leaves. */
  async setPermission(mode: string): Promise<void> {
    const chat = this.#chat();
    if (!chat) return;
    const current = this.#hub.active?.permission_mode ?? 'auto';
    if (mode === current) return;
    let prev: string | null = null;
    if (mode === 'plan') {
      prev = current;
      this.#beforePlan.set(chat.sid, { mode: current, since: Date.now() });
    } else this.#beforePlan.delete(chat.sid);
    try {
      await invokeCommand('session_set_permission', { ...chat, mode, prev });
    } catch (error) {
      showNotice(errorText(error));
    }
    await this.#hub.refresh('active');
  }

  /** When plan mode started for the open chat, while a Claude Code chat is in it; else 0. */
  get planSince(): number {
    const chat = this.#hub.active;
    if (!chat || chat.permission_mode !== 'plan' || (chat.harness ?? 'claude') !== 'claude') return 0;
    return this.#beforePlan.get(chat.id)?.since ?? chat.plan_since ?? 0;
  }

  /** Leaves plan mode for the mode before it and tells the agent to go ahead. */
  async implementPlan(): Promise<void> {
    const chat = this.#chat();
    // A second press while the first one changes the mode sends nothing more.
    if (!chat || this.busy || this.#implementing) return;
    this.#implementing = true;
    try {
      const mode = this.modeAfterPlan();
      this.#beforePlan.delete(chat.sid);
      try {
        await invokeCommand('session_set_permission', { ...chat, mode, prev: null });
      } catch (error) {
        showNotice(errorText(error));
        return;
      }
      await this.#hub.refresh('active');
      await this.sendBesideDraft('Go ahead with the plan.');
    } finally {
      this.#implementing = false;
    }
  }

  /** "/plan": plan mode for the chat, recorded in its transcript. */
  async planCommand(text: string): Promise<void> {
    const chat = this.#chat();
    if (!chat) return;
    try {
      await invokeCommand('chat_command_log', { ...chat, text });
      if (this.#hub.active?.permission_mode !== 'plan') await this.setPermission('plan');
      await invokeCommand('chat_command_note', {
        ...chat,
        text: 'Plan mode — Claude plans and changes nothing until you approve the plan',
      });
    } catch (error) {
      this.#hub.note(error);
    }
    await this.#hub.refresh('transcript');
  }

  /**
   * "/model <name>" and "/effort <level>": the chat's model or effort named in the agent's
   * catalogue, recorded in its transcript. When the name picks out none, a toast says so (when a
   * name was given) and the model or effort menu opens to pick from; nothing reaches the agent.
   * Answers whether a model or effort was set.
   */
  async settingCommand(setting: 'model' | 'effort', arg: string, text: string): Promise<boolean> {
    const chat = this.#chat();
    if (!chat) return false;
    const harness = this.#hub.active?.harness ?? 'claude';
    if (!this.catalog || this.catalogFor !== `${harness}|${this.#hub.active?.account ?? ''}`)
      await this.loadCatalog(false);
    const catalog = this.catalog;
    const name = arg.trim();
    const model = setting === 'model' && catalog ? matchModel(catalog, name) : undefined;
    const effort = setting === 'effort' && catalog ? matchEffort(catalog, name) : undefined;
    if (!model && !effort) {
      if (name)
        showNotice(
          setting === 'model' ? `No single model matches "${name}" — pick one` : `No effort level "${name}" — pick one`,
          'info',
        );
      // The effort menu is there only for an agent with effort levels.
      const menu = setting === 'model' || !!catalog?.effort_levels.length;
      if (menu && this.#hub.sid === chat.sid) this.openMenu = setting;
      return false;
    }
    try {
      await invokeCommand('chat_command_log', { ...chat, text });
      if (model) await invokeCommand('session_set_model', { ...chat, model: model.id });
      else await invokeCommand('session_set_effort', { ...chat, effort: effort! });
      const note = model
        ? `Model → ${modelLabelIn(catalog, model.id)}`
        : `Effort → ${effort!.charAt(0).toUpperCase()}${effort!.slice(1)}`;
      await invokeCommand('chat_command_note', { ...chat, text: note });
    } catch (error) {
      this.#hub.note(error);
    }
    await this.#hub.fullRefresh();
    return true;
  }

  /** The mode a plan is carried out in: the one before plan mode, else `auto`. */
  modeAfterPlan(): string {
    const sid = this.#hub.sid;
    const remembered = sid ? this.#beforePlan.get(sid)?.mode : undefined;
    const prev = remembered ?? this.#hub.active?.plan_prev ?? null;
    return !prev || prev === 'plan' ? 'auto' : prev;
  }

  /** Reads the open chat's agent's models; `refresh` asks the agent again. */
  async loadCatalog(refresh: boolean): Promise<void> {
    const harness = this.#hub.active?.harness ?? 'claude';
    const account = this.#hub.active?.account ?? null;
    const key = `${harness}|${account ?? ''}`;
    if (key !== this.catalogFor) this.catalog = null;
    this.catalogFor = key;
    this.catalogLoading = true;
    try {
      const catalog = await invokeCommand('models_catalog', { harness, account, refresh });
      if (this.catalogFor === key) this.catalog = catalog;
    } catch (error) {
      console.warn('[hub] models_catalog', error);
    } finally {
      if (this.catalogFor === key) this.catalogLoading = false;
    }
  }

  async loadQueue(): Promise<void> {
    const sid = this.#hub.sid;
    const folder = this.#hub.folder;
    if (!sid) {
      this.queue = [];
      return;
    }
    try {
      const list = await invokeCommand('chat_queue', { sid });
      if (this.#hub.sid === sid) this.queue = Array.isArray(list) ? list : [];
    } catch {
      if (this.#hub.sid === sid) this.queue = [];
    }
    if (folder) await this.#hub.compose.takeReturned(folder, sid);
  }

  /** "Don't send": takes a queued request out. */
  async unqueue(id: string): Promise<void> {
    const chat = this.#chat();
    if (!chat) return;
    try {
      await invokeCommand('chat_unqueue', { ...chat, id });
    } catch (error) {
      this.#hub.note(error);
    }
    await this.loadQueue();
  }
}

export const [getChatActions, setChatActions] = createContext<ChatActions>();
