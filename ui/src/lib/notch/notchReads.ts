// What the notch page reads from the core: at load its settings, the board, the agents, the
// last state (the project, and whether its voice ran; once the run has brought it back, the active
// project) and whether the onboarding is done, then an urgent message; and the active chat's
// label whenever the chat may have changed.

import { invokeCommand } from '../bridge';
import { readSettings } from '../foundation/settings';
import { runAfterSubscriptions } from '../foundation/subscriptions';
import { messagesOf } from '../hub/BackendMessages.svelte';
import { pathsEqual } from '../input/paths';
import {
  chatLabel,
  handlePosition,
  kSettingUpLabel,
  lineChoiceOf,
  projectOpenLabel,
  wordSettingsOf,
  type LabelWorkspace,
} from './barSettings';
import type { CommandLog } from './commandLog';
import { shapeOf } from './geometry';
import type { NotchPage } from './NotchPage.svelte';
import type { Listen } from './notchEvents';
import type { WordSettings } from './speech.svelte';

export interface SessionLike {
  id?: string;
  folder?: string;
  workspace_id?: string | null;
}

export class NotchReads {
  /** Whether the bubble shows what the user said and the voice's reply, as the settings say. */
  words: WordSettings = { showYou: true, showLumo: true };
  #page: NotchPage;
  #calls: CommandLog;
  #labelGeneration = 0;

  constructor(page: NotchPage, calls: CommandLog) {
    this.#page = page;
    this.#calls = calls;
  }

  async load(listen: Listen): Promise<void> {
    const page = this.#page;
    void this.readSettings();
    void this.#readBoard();
    void this.#seedAgents();
    const pending = [
      listen<boolean>('lumo://mute-changed', (muted) => (page.muted = !!muted)),
      listen<boolean>('lumo://silent-changed', (silent) => (page.silent = !!silent)),
    ];
    await runAfterSubscriptions(pending, () => this.#restore(), [
      async () => (page.muted = !!(await invokeCommand('mic_muted'))),
      async () => (page.silent = !!(await invokeCommand('gemini_silent'))),
    ]).catch((error) => this.#calls.log('last_state_restore', error));
    await this.#checkOnboarding();
    void this.#urgentMessage();
  }

  /** The bar's settings; at a talk line only the words' two, which the user may just have changed. */
  async readSettings(wordsOnly = false): Promise<void> {
    const page = this.#page;
    try {
      const settings = await readSettings();
      this.words = wordSettingsOf(settings);
      if (wordsOnly) return;
      page.shapeSetting = shapeOf(settings.notch_shape);
      page.handle = page.handleSaved = handlePosition(settings.notch_handle);
      page.lineChoice = lineChoiceOf(settings.notch_line_color);
    } catch (error) {
      this.#calls.log('lumo_config_get', error);
    }
  }

  /** The label of the active chat, when it belongs to the folder. */
  async labelFromActiveChat(folder: string): Promise<void> {
    const generation = ++this.#labelGeneration;
    let session: SessionLike | null = null;
    try {
      session = (await invokeCommand('session_active')) as SessionLike | null;
    } catch (error) {
      this.#calls.log('session_active', error);
      return;
    }
    if (!session?.folder || !pathsEqual(session.folder, folder)) return;
    let workspaces: LabelWorkspace[] = [];
    if (session.workspace_id) {
      try {
        workspaces = ((await invokeCommand('workspaces_list', { folder: session.folder })) ?? []) as LabelWorkspace[];
      } catch (error) {
        this.#calls.log('workspaces_list', error);
      }
    }
    const page = this.#page;
    if (generation !== this.#labelGeneration || page.folder === null || !pathsEqual(page.folder, folder)) return;
    page.label = chatLabel(session.folder, session.workspace_id, workspaces);
  }

  async #restore(): Promise<void> {
    let restored: { folder: string | null; voice: boolean } | null = null;
    try {
      restored = await invokeCommand('last_state_restore');
    } catch (error) {
      this.#calls.log('last_state_restore', error);
      return;
    }
    // The run brings its last state back once: a page loaded again (the window's page reloaded,
    // another tab) shows the project that is active now, as the hub does at its load.
    const folder = restored ? restored.folder : await this.#activeFolder();
    if (!folder) return;
    const page = this.#page;
    page.folder = folder;
    page.settingUp = false;
    page.label = projectOpenLabel(folder);
    if (restored?.voice) void page.startVoice(folder);
    else await this.labelFromActiveChat(folder);
  }

  async #activeFolder(): Promise<string | null> {
    try {
      return await invokeCommand('lumo_active');
    } catch (error) {
      this.#calls.log('lumo_active', error);
      return null;
    }
  }

  async #checkOnboarding(): Promise<void> {
    const page = this.#page;
    try {
      const done = await invokeCommand('onboarding_done');
      if (!done && !page.folder) {
        page.settingUp = true;
        page.label = kSettingUpLabel;
      }
    } catch (error) {
      this.#calls.log('onboarding_done', error);
    }
  }

  async #urgentMessage(): Promise<void> {
    const speech = this.#page.speech;
    try {
      const urgent = messagesOf(await invokeCommand('lumo_messages'))?.find((message) => message.urgent);
      if (urgent && !speech.notice) {
        speech.show(`${urgent.title ?? ''} — ${urgent.body ?? ''}`, true, undefined, {
          kind: 'urgent',
          id: urgent.id,
        });
      }
    } catch (error) {
      this.#calls.log('lumo_messages', error);
    }
  }

  async #readBoard(): Promise<void> {
    try {
      this.#page.boardOn = !!(await invokeCommand('board_visible'));
    } catch (error) {
      this.#calls.log('board_visible', error);
    }
  }

  /** The agents' state at load, from the notch's chat list. */
  async #seedAgents(): Promise<void> {
    try {
      this.#page.agents.seed((await invokeCommand('notch_chats')) ?? []);
    } catch (error) {
      this.#calls.log('notch_chats', error);
    }
  }
}
