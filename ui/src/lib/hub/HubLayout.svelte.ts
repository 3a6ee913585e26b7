// The hub window's layout: which view shows (and the settings page), the side panes, the bottom
// panel, the right pane's tab, the sheets over the hub, and the chat's display settings. What the
// user arranges is remembered in local storage across restarts.

import { trackUiAction } from '../foundation/analytics';
import { readLocal, writeLocal } from '../foundation/localStore';
import { voiceLogOn } from './voiceButton';
import { kPanelKey, panelStateText, readPanelState, type PanelState, type SetupFocus } from './bottomPanel';

export type HubView = 'home' | 'hub' | 'settings' | 'whatsnew' | 'voicelog';
export type RightTab = 'changes' | 'files' | 'checks' | 'tasks';

/** What the Setup & Run sheet opens for. */
export interface SetupSheetRequest {
  folder: string;
  wsId: string | null;
  wsName: string;
  sid: string | null;
  focus: SetupFocus;
}

/** The views the hub remembers across restarts: only the chat view, and only with a chat. */
export const kViewKey = 'lumo.hubView';
export const kPanesKey = 'lumo.panes';

function readPanes(): { left: boolean; right: boolean } {
  let panes: { left?: unknown; right?: unknown } | null = null;
  try {
    panes = JSON.parse(readLocal(kPanesKey) ?? 'null');
  } catch {
    // Unreadable: both panes show.
  }
  return { left: panes?.left !== false, right: panes?.right !== false };
}

export class HubLayout {
  view = $state<HubView>('home');
  /** The settings page shown when the view is `settings`. */
  settingsPage = $state('voice');
  /** The view the settings return to. */
  #beforeSettings: HubView = 'home';
  panes = $state(readPanes());
  /** The bottom panel's open state and height. */
  panel = $state<PanelState>(readPanelState(readLocal(kPanelKey)));
  rightTab = $state<RightTab>('changes');
  /** Ctrl+Shift+P asked for the workspace's pull request: the Checks tab opens it, or its form. */
  prAsked = $state(false);

  /** The new-chat sheet, open with an optional project to preselect. */
  createSheet = $state.raw<{ preset: string | null } | null>(null);
  /** The Setup & Run sheet: a project, and the chat's workspace when opened from its panel. */
  setupSheet = $state.raw<SetupSheetRequest | null>(null);
  /** The "Import chats from agents" dialog's project, while it is open. */
  importSheet = $state.raw<{ folder: string; project: string } | null>(null);
  /**
   * Bumped when the Setup & Run sheet closes and when a change made in it lands in the core, so
   * the bottom panel reads its state again.
   */
  setupStamp = $state(0);

  showAllSteps = $state(true);
  chatWidth = $state('wide');
  stepStyle = $state('indented');
  promptOutline = $state(10);
  /** One voice for all chats is on: the voice log is offered. */
  voiceLog = $state(false);
  /** Loops are on: the composer offers "/loop". */
  loopsOn = $state(true);

  setView(view: HubView): void {
    if (this.view === view) return;
    if (view === 'settings') this.#beforeSettings = this.view;
    this.view = view;
    if (view !== 'settings' && view !== 'whatsnew') writeLocal(kViewKey, view);
    trackUiAction('hub', 'view', { view });
  }

  /** The right pane shows, at `tab`. */
  showRightTab(tab: RightTab): void {
    if (!this.panes.right) this.setPanes({ ...this.panes, right: true });
    this.rightTab = tab;
  }

  /** A folder the Files tab is asked to show: a new `k` each time. */
  showFolder = $state.raw<{ path: string; k: number } | null>(null);

  /** The Files tab shows, with `path` (a folder of the workspace) revealed in its tree. */
  revealFolder(path: string): void {
    this.showRightTab('files');
    this.showFolder = { path: path.replace(/\/+$/, ''), k: (this.showFolder?.k ?? 0) + 1 };
  }

  /** The Checks tab shows, to open the workspace's pull request or the form to make one. */
  askPullRequest(): void {
    this.showRightTab('checks');
    this.prAsked = true;
  }

  /** Shows the settings at `page`, or at the page they last showed. */
  openSettings(page?: string): void {
    if (page !== undefined) this.settingsPage = page;
    this.setView('settings');
  }

  /** Leaves the settings for the view they were opened from. */
  leaveSettings(): void {
    if (this.view === 'settings') this.setView(this.#beforeSettings);
  }

  /** After the first load: back to the chat view when it was last shown and a chat is open. */
  restoreView(chatOpen: boolean): void {
    if (readLocal(kViewKey) === 'hub' && chatOpen) this.view = 'hub';
  }

  setPanes(panes: { left: boolean; right: boolean }): void {
    this.panes = panes;
    writeLocal(kPanesKey, JSON.stringify(panes));
  }

  savePanel(): void {
    writeLocal(kPanelKey, panelStateText(this.panel));
  }

  /** Ctrl+`: shows the bottom panel (and the right pane with it) or hides it. */
  togglePanel(): void {
    if (!this.panel.open || !this.panes.right) {
      if (!this.panes.right) this.setPanes({ ...this.panes, right: true });
      this.panel = { ...this.panel, open: true };
    } else this.panel = { ...this.panel, open: false };
    this.savePanel();
  }

  closeSetupSheet(): void {
    this.setupSheet = null;
    this.setupStamp++;
  }

  setupChanged(): void {
    this.setupStamp++;
  }

  applySettings(settings: Record<string, unknown>): void {
    this.showAllSteps = settings.show_all_steps !== false;
    this.chatWidth = ['comfortable', 'wide', 'full'].includes(String(settings.chat_width))
      ? String(settings.chat_width)
      : 'wide';
    this.stepStyle = ['spacious', 'compact', 'indented', 'timeline', 'quiet'].includes(String(settings.step_style))
      ? String(settings.step_style)
      : 'indented';
    const outline = Number(settings.prompt_outline);
    this.promptOutline =
      Number.isFinite(outline) && settings.prompt_outline !== null
        ? Math.min(50, Math.max(3, Math.round(outline)))
        : 10;
    this.voiceLog = voiceLogOn(settings);
    this.loopsOn = settings.loops !== false;
    // The voice log shows only while a voice mode keeps it; without one the hub goes home.
    if (!this.voiceLog && this.view === 'voicelog') this.setView('home');
  }
}
