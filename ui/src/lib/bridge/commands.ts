// The core commands the front end calls, each with its argument object (camelCase keys, as the
// core decodes them) and its reply. A command is added here when a view starts to use it.

/** The talk key setting as the core gives it. */
export interface TalkKey {
  key: string;
  label: string;
  wait_ms: number;
}

/** The live voice's state as `voice_status` gives it. */
export interface VoiceStatus {
  live: boolean;
  down: boolean;
  router: boolean;
  focused: string | null;
  connected: string[];
  talk: string | null;
}

/** The whole settings file, as `lumo_config_get` gives it. */
export type Settings = Record<string, unknown>;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

type NoArgs = Record<string, never>;

export interface Commands {
  js_log: { args: { line: string }; reply: null };
  analytics_track: { args: { name: string; props?: Record<string, unknown> | null }; reply: null };
  analytics_cmd_failed: { args: { cmd: string; message: string }; reply: null };
  errlog_push: { args: { source: string; text: string }; reply: null };
  lumo_config_get: { args: NoArgs; reply: Settings };
  lumo_config_set: { args: { key: string; value: unknown }; reply: null };
  open_aux_window: { args: { kind: string }; reply: null };
  open_onboarding: { args: NoArgs; reply: null };
  quit_request: { args: NoArgs; reply: null };
  talk_key_get: { args: NoArgs; reply: TalkKey | null };
  talk_key_window: { args: { vk: number; down: boolean; at: number }; reply: null };
  talk_key_window_blur: { args: NoArgs; reply: null };
  float_move_start: { args: { id: number }; reply: boolean };
  float_size_start: {
    args: { id: number; dx: number; dy: number; minW: number; minH: number };
    reply: boolean;
  };
  voice_status: { args: NoArgs; reply: VoiceStatus };
  mic_muted: { args: NoArgs; reply: boolean };
  // The shell's own operations, by their qualified names.
  'plugin:app|name': { args: NoArgs; reply: string };
  // The shell's dialogs; `plugin:dialog|message` answers true when the OK button was chosen.
  'plugin:dialog|open': {
    args: { title?: string; directory?: boolean; multiple?: boolean; filters?: DialogFilter[] };
    reply: string | string[] | null;
  };
  'plugin:dialog|save': {
    args: { title?: string; defaultPath?: string; filters?: DialogFilter[] };
    reply: string | null;
  };
  'plugin:dialog|message': {
    args: {
      message: string;
      title?: string;
      kind?: 'info' | 'warning' | 'error';
      okLabel?: string;
      cancelLabel?: string;
    };
    reply: boolean;
  };
}

/** The commands that wait on the user (the shell's dialogs): their calls have no time limit. */
export const kWaitsForUser: ReadonlySet<string> = new Set<CommandName>([
  'plugin:dialog|open',
  'plugin:dialog|save',
  'plugin:dialog|message',
]);

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type ReplyOf<K extends CommandName> = Commands[K]['reply'];

/** The argument list of a call: the object may be left out when the command takes none. */
export type CallArgs<K extends CommandName> = NoArgs extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];
