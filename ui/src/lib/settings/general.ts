// The General page's settings as it shows them: the defaults for missing or odd values, the
// prompt outline's bounds, the choices of its menus and button rows, and the update line.

import type { Settings, UpdateState } from '../bridge';
import { agentName } from '../display/agents';

export interface Choice<T extends string = string> {
  id: T;
  label: string;
}

export const kApiFallbacks: readonly (Choice & { about: string })[] = [
  { id: 'ask', label: 'Ask me', about: 'the voice asks before using an API connection' },
  { id: 'auto', label: 'Fall back automatically', about: 'continue on the next API connection, billed to you' },
  { id: 'never', label: 'Stop and wait', about: 'stop the turn until the subscription resets' },
];

export const kChatWidths: readonly Choice[] = [
  { id: 'comfortable', label: 'Comfortable' },
  { id: 'wide', label: 'Wide' },
  { id: 'full', label: 'Full' },
];

export const kStepStyles: readonly Choice[] = [
  { id: 'spacious', label: 'Spacious' },
  { id: 'compact', label: 'Compact' },
  { id: 'indented', label: 'Indented' },
  { id: 'timeline', label: 'Timeline' },
  { id: 'quiet', label: 'Quiet' },
];

export const kNotchShapes: readonly Choice[] = [
  { id: 'notch', label: 'Notch' },
  { id: 'line', label: 'Line' },
  { id: 'handle', label: 'Handle' },
];

export const kLineColors: readonly Choice[] = [
  { id: 'auto', label: 'Auto' },
  { id: 'light', label: 'Light' },
  { id: 'dark', label: 'Dark' },
];

/** The on/off settings of the page and whether each is on when nothing is stored. */
export const kGeneralSwitches = {
  analytics: true,
  auto_continue_limit: true,
  confirm_close_running: false,
  notify_waiting: false,
  read_new_projects: false,
  remove_empty_chats: true,
  show_all_steps: true,
  chat_titles: true,
  loops: true,
  chains: true,
  speech_optimizer: true,
  agent_chrome: true,
} as const;

export type GeneralSwitch = keyof typeof kGeneralSwitches;

export interface GeneralSettings {
  switches: Record<GeneralSwitch, boolean>;
  apiFallback: string;
  defaultAgent: string;
  chatWidth: string;
  stepStyle: string;
  promptOutline: number;
  notchShape: string;
  lineColor: string;
}

function oneOf(value: unknown, choices: readonly Choice[], fallback: string): string {
  return choices.some((c) => c.id === value) ? (value as string) : fallback;
}

/** A switch counts as on unless stored as false when its default is on, else only when stored as true. */
export function switchOn(value: unknown, defaultOn: boolean): boolean {
  return defaultOn ? value !== false : value === true;
}

/** The prompt outline's length: a number rounded and held to 3–50, anything else 10. */
export function clampOutline(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return 10;
  return Math.min(50, Math.max(3, Math.round(n)));
}

export function generalSettings(settings: Settings): GeneralSettings {
  const switches = {} as Record<GeneralSwitch, boolean>;
  for (const [key, on] of Object.entries(kGeneralSwitches))
    switches[key as GeneralSwitch] = switchOn(settings[key], on);
  return {
    switches,
    apiFallback: oneOf(settings.api_fallback, kApiFallbacks, 'ask'),
    defaultAgent:
      typeof settings.default_agent === 'string' && settings.default_agent ? settings.default_agent : 'claude',
    chatWidth: oneOf(settings.chat_width, kChatWidths, 'wide'),
    stepStyle: oneOf(settings.step_style, kStepStyles, 'indented'),
    promptOutline: typeof settings.prompt_outline === 'number' ? clampOutline(settings.prompt_outline) : 10,
    notchShape: oneOf(settings.notch_shape, kNotchShapes, 'line'),
    lineColor: oneOf(settings.notch_line_color, kLineColors, 'auto'),
  };
}

/** The default agent as its menu button shows it: the agent's name, else its id, else Claude Code. */
export function defaultAgentLabel(id: string): string {
  return id ? agentName(id) : 'Claude Code';
}

/** The update status as the page's version row adds it after " · "; empty when there is nothing to say. */
export function updateStatusText(status: UpdateState | null): string {
  if (!status) return '';
  const state = status.state as string;
  switch (state) {
    case 'dev':
      return 'Dev build — updates come with the signed app';
    case 'tester':
      return 'Tester build — install each new build by hand';
    case 'checking':
      return 'Checking for updates…';
    case 'downloading':
      return 'Downloading ' + (status.version || 'the update') + '…';
    case 'ready':
      return (status.version || 'An update') + ' is ready — restart to use it';
    case 'latest':
      return 'Up to date';
    case 'error':
      return status.error || "Couldn't check for updates";
    default:
      return status.required ? 'This version is too old — update to keep using voice' : '';
  }
}

/** "Check for updates" waits while there is no status, a check or download runs, or the build updates by hand. */
export function checkDisabled(status: UpdateState | null): boolean {
  if (!status) return true;
  return ['dev', 'tester', 'checking', 'downloading'].includes(status.state as string);
}
