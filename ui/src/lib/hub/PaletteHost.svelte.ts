// The hub's side of the search palette: whether it is open (and for which filters), the action
// list it offers, and what each pick does in the hub.

import type { ChatSearchChat, ChatSearchMessage, ChatSearchVoice } from '../bridge/commands';
import { trackUiAction } from '../foundation/analytics';
import { writeSetting } from '../foundation/settings';
import type { HubState } from './HubState.svelte';
import { copyChatAsMarkdown, exportChat } from './chatExportActions';
import { paletteActions } from './paletteActions';
import type { ChipId, PaletteAction, SettingEntry } from './searchPalette';

/** What the hub window does for the palette beyond its state. */
export interface PaletteHubParts {
  goToFile: (query: string) => void;
  whatsNew: () => void;
  report: () => void;
  request: () => void;
  /** Sends a text to the open chat. */
  ask: (text: string) => void;
  /** Shows the voice log around an entry. */
  voiceLogAt: (k: string) => void;
}

const kFindTries = 20;
const kFindEveryMs = 50;
const kFlashMs = 1600;

export class PaletteHost {
  open = $state.raw<{ onlyChips: ChipId[] | null } | null>(null);
  #hub: HubState;
  #parts: PaletteHubParts;

  constructor(hub: HubState, parts: PaletteHubParts) {
    this.#hub = hub;
    this.#parts = parts;
  }

  get actions(): PaletteAction[] {
    const hub = this.#hub;
    return paletteActions({
      folder: hub.folder,
      chatAgent: hub.sid ? (hub.active?.harness ?? 'claude') : null,
      chatShown: hub.shownView === 'hub' && !!hub.sid,
      busy: hub.running || hub.compose.sending,
      showAllSteps: hub.layout.showAllSteps,
      chatWidth: hub.layout.chatWidth,
      stepStyle: hub.layout.stepStyle,
      panes: hub.layout.panes,
      voiceLog: hub.layout.voiceLog,
    });
  }

  /** Ctrl+K, or the voice log's search (its filter alone): opens the palette, or closes it. */
  toggle(onlyChips: ChipId[] | null): void {
    if (this.open) {
      this.open = null;
      return;
    }
    this.open = { onlyChips };
    trackUiAction('palette', 'open', {});
  }

  close(): void {
    this.open = null;
  }

  openChat(chat: ChatSearchChat): void {
    trackUiAction('palette', 'pick', { section: 'chat' });
    void this.#hub.openChat(chat.folder, chat.sid, 'palette');
  }

  async openMessage(message: ChatSearchMessage): Promise<void> {
    trackUiAction('palette', 'pick', { section: 'message' });
    const hub = this.#hub;
    if (!(await hub.openChat(message.folder, message.sid, 'palette'))) return;
    hub.leaveFile();
    hub.transcript.sticking = false;
    await hub.jumpToEntry(message.o);
  }

  openVoice(entry: ChatSearchVoice): void {
    this.#parts.voiceLogAt(entry.k);
  }

  goToFile(text: string): void {
    this.#parts.goToFile(text);
  }

  /** The settings at the entry's page, its row scrolled to the middle and flashed once it shows. */
  openSetting(setting: SettingEntry): void {
    trackUiAction('palette', 'pick', { section: 'setting', page: setting.page });
    this.#hub.layout.openSettings(setting.page);
    let tries = 0;
    const look = (): void => {
      const row = [...document.querySelectorAll<HTMLElement>('.setting-row')].find((r) =>
        (r.querySelector('.label')?.textContent ?? r.textContent ?? '').trim().startsWith(setting.label),
      );
      if (row) {
        row.scrollIntoView({ block: 'center' });
        row.classList.add('flash');
        setTimeout(() => row.classList.remove('flash'), kFlashMs);
      } else if (++tries < kFindTries) setTimeout(look, kFindEveryMs);
    };
    setTimeout(look, kFindEveryMs);
  }

  run(id: string): void {
    trackUiAction('palette', 'pick', { section: 'action', id });
    const hub = this.#hub;
    const parts = this.#parts;
    const chat = hub.folder && hub.sid ? { folder: hub.folder, sid: hub.sid } : null;
    const save = (key: string, value: unknown): void => {
      writeSetting(key, value).catch((error) => hub.note(error));
    };
    if (id.startsWith('width-')) {
      hub.layout.chatWidth = id.slice('width-'.length);
      return save('chat_width', hub.layout.chatWidth);
    }
    if (id.startsWith('stepstyle-')) {
      hub.layout.stepStyle = id.slice('stepstyle-'.length);
      return save('step_style', hub.layout.stepStyle);
    }
    switch (id) {
      case 'create':
        hub.layout.createSheet = { preset: null };
        break;
      case 'newchat':
        if (hub.folder) void hub.newChat(hub.folder, 'new');
        break;
      case 'import':
        if (hub.folder) {
          const folder = hub.folder;
          hub.layout.importSheet = {
            folder,
            project: hub.trees.projects.find((p) => p.folder === folder)?.name ?? folder,
          };
        }
        break;
      case 'compact':
        parts.ask('/compact');
        break;
      case 'stop':
        void hub.compose.stop();
        break;
      case 'exportmd':
      case 'exporthtml':
        if (chat) void exportChat(chat.folder, chat.sid, id === 'exportmd' ? 'md' : 'html');
        break;
      case 'copymd':
        if (chat) void copyChatAsMarkdown(chat.folder, chat.sid);
        break;
      case 'files':
        parts.goToFile('');
        break;
      case 'steps':
        hub.layout.showAllSteps = !hub.layout.showAllSteps;
        save('show_all_steps', hub.layout.showAllSteps);
        break;
      case 'sidebar':
        hub.layout.setPanes({ ...hub.layout.panes, left: !hub.layout.panes.left });
        break;
      case 'right':
        hub.layout.setPanes({ ...hub.layout.panes, right: !hub.layout.panes.right });
        break;
      case 'settings':
        hub.layout.openSettings('general');
        break;
      case 'whatsnew':
        parts.whatsNew();
        break;
      case 'report':
        parts.report();
        break;
      case 'request':
        parts.request();
        break;
      case 'home':
        hub.layout.setView('home');
        break;
      case 'voicelog':
        hub.layout.setView('voicelog');
        break;
    }
  }
}
