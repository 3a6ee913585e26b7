// The General page's state: its settings as the core holds them, the default agent's list, the
// agents' auto-update switch and the open-at-login entry. Every control saves at once; a failed
// save is not shown (the control keeps the user's choice until the page reloads).

import { invokeCommand, listen, type LoginItemStatus } from '../bridge';
import { errorText } from '../foundation/errors';
import { readSettings, writeSetting } from '../foundation/settings';
import { notSaved } from './warn';
import { clampOutline, generalSettings, type GeneralSettings, type GeneralSwitch } from './general';

export type AgentDefaults = { default_agent: string; agents: Record<string, { model: string; effort: string }> };

export class GeneralState {
  settings = $state<GeneralSettings>(generalSettings({}));
  defaults = $state.raw<AgentDefaults | null>(null);
  autoUpdate = $state(true);
  login = $state.raw<LoginItemStatus | null>(null);
  loginError = $state('');

  /** Reads everything the page shows, in parallel; a failed read keeps the defaults. */
  async load(): Promise<void> {
    await Promise.all([
      readSettings().then(
        (settings) => (this.settings = generalSettings(settings)),
        (error) => console.warn('[settings] lumo_config_get', error),
      ),
      invokeCommand('agent_defaults').then(
        (defaults) => (this.defaults = defaults),
        (error) => console.warn('[settings] agent_defaults', error),
      ),
      this.loadLogin(),
      this.loadAgentUpdates(),
    ]);
  }

  async loadLogin(): Promise<void> {
    try {
      this.login = await invokeCommand('login_item_status');
    } catch (error) {
      console.warn('[settings] login_item_status', error);
    }
  }

  async loadAgentUpdates(): Promise<void> {
    try {
      this.autoUpdate = (await invokeCommand('agent_updates_status')).on !== false;
    } catch (error) {
      console.warn('[settings] agent_updates_status', error);
    }
  }

  /** Follows the core's agent-update and notch-shape events; gives the function that stops. */
  async follow(): Promise<() => void> {
    const stops = await Promise.all([
      listen('lumo://agent-updated', () => void this.loadAgentUpdates()),
      listen<unknown>('lumo://notch-shape', (event) => {
        if (typeof event.payload === 'string') this.settings.notchShape = event.payload;
      }),
    ]);
    return () => stops.forEach((stop) => stop());
  }

  setSwitch(key: GeneralSwitch, on: boolean): void {
    this.settings.switches[key] = on;
    save(key, on);
  }

  setAutoUpdate(on: boolean): void {
    this.autoUpdate = on;
    save('agents_auto_update', on);
  }

  setApiFallback(id: string): void {
    this.settings.apiFallback = id;
    save('api_fallback', id);
  }

  setDefaultAgent(id: string): void {
    this.settings.defaultAgent = id;
    if (this.defaults) this.defaults = { ...this.defaults, default_agent: id };
    save('default_agent', id);
  }

  setChatWidth(id: string): void {
    this.settings.chatWidth = id;
    save('chat_width', id);
  }

  setStepStyle(id: string): void {
    this.settings.stepStyle = id;
    save('step_style', id);
  }

  /** The outline field's text, rounded and held to 3–50 (10 for no number), then saved. */
  setOutline(text: string): number {
    const n = clampOutline(text);
    this.settings.promptOutline = n;
    save('prompt_outline', n);
    return n;
  }

  setNotchShape(id: string): void {
    this.settings.notchShape = id;
    save('notch_shape', id);
  }

  setLineColor(id: string): void {
    this.settings.lineColor = id;
    save('notch_line_color', id);
  }

  /** Turns the open-at-login entry on or off; a failure shows under the row and the state is read again. */
  async setLogin(on: boolean): Promise<void> {
    this.loginError = '';
    try {
      this.login = await invokeCommand('login_item_set', { on });
    } catch (error) {
      this.loginError = errorText(error);
      await this.loadLogin();
    }
  }

  /** Opens the first-run guide again; a failure leaves the page as it is. */
  openOnboarding(): void {
    invokeCommand('open_onboarding').catch(() => {});
  }
}

function save(key: string, value: unknown): void {
  writeSetting(key, value).catch(notSaved);
}
