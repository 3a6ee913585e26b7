// The core commands the front end calls, each with its argument object (camelCase keys, as the
// core decodes them) and its reply. A command is added here when a view starts to use it.

/** The talk key setting as the core gives it. */
export interface TalkKey {
  key: string;
  label: string;
  wait_ms: number;
}

/** The talk key's state as `fn_key_status` gives it. */
export interface FnKeyStatus {
  key_label: string;
  /** The `fn_key` setting. */
  enabled: boolean;
  trusted: boolean;
  /** The key hook runs: the talk key works. */
  armed: boolean;
  system_conflict: boolean;
}

/** A permission's state as `permission_status` gives it. */
export interface PermissionStatusReply {
  applies?: boolean;
  granted?: boolean;
  blocked_by?: string | null;
  device?: boolean | null;
  devices?: number | null;
  open_error?: string | null;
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

/** A chat whose agent works, as `quit_status` lists it. */
export interface QuitAgent {
  folder?: string;
  sid: string;
  name: string;
  /** The agent's display name. */
  agent: string;
  harness: string;
}

/** A run script, background command or terminal command that quitting would touch. */
export interface QuitCommandItem {
  folder?: string;
  sid: string;
  name: string;
  cmd: string;
}

/** What runs, as `quit_status` gives it; the last three lists may be missing. */
export interface QuitStatus {
  line: string;
  agents: QuitAgent[];
  terms?: QuitCommandItem[];
  runs?: QuitCommandItem[];
  servers?: QuitCommandItem[];
}

/** The whole settings file, as `lumo_config_get` gives it. */
export type Settings = Record<string, unknown>;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

type NoArgs = Record<string, never>;

// The hub's records; their full shapes live with the hub.
type HubSession = import('../hub/records').Session;
type ChatListChanges = import('../hub/chatList').ChatListChanges;
type HubWorkspace = import('../hub/records').Workspace;
type HubProject = import('../hub/records').Project;
type HubPage = import('../hub/transcript').TranscriptPage;
type HubSince = import('../hub/transcript').TranscriptSince;
type HubLive = import('../hub/liveRows').LiveEvent;
type HubQueued = import('../hub/composerMenus').QueuedRequest;
type HubAgentCommand = import('../hub/composerMenus').AgentCommand;
type HubPr = import('../hub/checks').PrStatus;
type HubPrComment = import('../hub/checks').PrComment;
type HubPrecheck = import('../hub/checks').AuthorCheck;
type HubGhItem = import('../hub/githubStart').GhItem;
type HubGhStatus = import('../hub/githubStart').GhStatus;
type HubChain = import('../hub/chainBar').ListedChain;
type HubLoop = import('../hub/records').Loop;
type HubTerm = import('../hub/bottomPanel').TermEntry;
type HubRun = import('../hub/bottomPanel').RunStatus;
type HubSetupStatus = import('../hub/bottomPanel').SetupStatus;
type HubSetupView = import('../hub/bottomPanel').SetupView;

/** A chat send's answer. */
export interface SendReply {
  mode: 'sent' | 'queued' | 'steered';
  [field: string]: unknown;
}

/** The agents' status as `harness_status` lists it. */
export interface HarnessStatus {
  id: string;
  name: string;
  installed: boolean;
  broken?: string | null;
  broken_needs?: string | null;
  needs_node?: boolean;
  node_hint?: string | null;
  version?: string | null;
  install_hint?: string | null;
  reinstall_command?: string | null;
  auth?: { kind: string; detail?: string | null } | null;
  connect_in_app?: boolean;
  login_command?: string | null;
  update?: string | null;
  update_command?: string | null;
  path?: string | null;
  install?: string | null;
  also?: { version?: string | null; install?: string | null; path?: string | null }[] | null;
  models_need_sign_in?: boolean;
  login_hint?: string | null;
  uses_acp?: boolean;
}

/** A changed file of a workspace. */
export interface ChangedFile {
  path: string;
  status?: string;
  added?: number;
  removed?: number;
  /** Nothing of the file's change is pending in the work tree or the index. */
  committed?: boolean;
}

/** One turn's changes: its files and the snapshots it ran between (none after it: the work tree). */
export interface TurnDiff {
  files: ChangedFile[];
  since: string;
  until: string | null;
}

type FolderArgs = { folder: string };

/** A rectangle of the notch window, [x, y, w, h] in logical pixels. */
type NotchRect = import('../notch/geometry').Rect;
type NotchMonitorRect = import('../notch/barSettings').MonitorRect;

/** Where the core placed the notch bar (`notch_win_place`, `notch://placed`). */
export interface NotchPlacement {
  anchor: number;
  w: number;
  h: number;
  edge: string;
  monitor?: string;
  monitor_rect?: NotchMonitorRect;
  scale?: number;
}
type ChatArgs = { folder: string; sid: string };

/** One chat's head and transcript entries, to export it. */
export interface ChatExportRows {
  meta: {
    title: string;
    project: string;
    workspace: string;
    branch: string;
    agent: string;
    model: string;
    created: number;
    updated: number;
    folder: string;
    cwd: string;
    home: string;
    /** Where a saved export starts: the home's Downloads folder when it is there, else the home. */
    save_folder?: string;
  };
  rows: { kind: string; ts: number; [field: string]: unknown }[];
  /** Where the next page begins; null after the last. */
  next?: number | null;
}

export interface ChatSearchChat {
  sid: string;
  folder: string;
  title: string;
  harness: string;
  project: string;
  workspace: string;
  updated: number;
  archived: boolean;
  hidden: boolean;
}
export interface ChatSearchMessage {
  sid: string;
  o: number;
  folder: string;
  title: string;
  harness: string;
  who: string;
  project: string;
  ts: number | null;
  snippet: string;
}
export interface ChatSearchVoice {
  k: string;
  role: string;
  target?: string;
  ts: number;
  snippet: string;
}
export interface ChatSearchResult {
  chats: ChatSearchChat[];
  messages: ChatSearchMessage[];
  total_messages: number;
  voice: ChatSearchVoice[];
  total_voice: number;
}

/** The application's own update as the core reports it (`update_status`, `lumo://update`). */
export interface UpdateState {
  state: 'idle' | 'checking' | 'latest' | 'downloading' | 'ready' | 'error';
  current: string;
  version: string | null;
  notes: string | null;
  error: string | null;
  required: boolean;
}

/** Whether Lumo opens at sign-in (`login_item_status`, `login_item_set`). */
export interface LoginItemStatus {
  state: 'on' | 'off' | 'other' | 'unavailable';
  detail?: string;
}

export interface Commands {
  js_log: { args: { line: string }; reply: null };
  analytics_track: { args: { name: string; props?: Record<string, unknown> | null }; reply: null };
  analytics_cmd_failed: { args: { cmd: string; message: string }; reply: null };
  errlog_push: { args: { source: string; text: string }; reply: null };
  voice_log_page: {
    args: { n: number; before?: string; after?: string; around?: string; fromTs?: number };
    reply: import('../hub/voiceLog').VoiceLogPage;
  };
  voice_log_days: { args: { offsetMin: number }; reply: string[] };
  lumo_config_get: { args: NoArgs; reply: Settings };
  lumo_config_set: { args: { key: string; value: unknown }; reply: null };
  update_status: { args: NoArgs; reply: UpdateState };
  update_check: { args: { manual: boolean }; reply: UpdateState };
  update_restart: { args: { force: boolean }; reply: { busy?: string | null } };
  login_item_status: { args: NoArgs; reply: LoginItemStatus };
  login_item_set: { args: { on: boolean }; reply: LoginItemStatus };
  login_item_open_settings: { args: NoArgs; reply: null };
  open_aux_window: { args: { kind: string }; reply: null };
  open_onboarding: { args: NoArgs; reply: null };
  agent_defaults: {
    args: NoArgs;
    reply: { default_agent: string; agents: Record<string, { model: string; effort: string }> };
  };
  agent_updates_status: { args: NoArgs; reply: { on: boolean; results: Record<string, unknown> } };
  quit_request: { args: NoArgs; reply: null };
  quit_status: { args: NoArgs; reply: QuitStatus };
  quit_confirm: { args: { stop: boolean; keepRun?: boolean }; reply: null };
  talk_key_get: { args: NoArgs; reply: TalkKey | null };
  talk_key_window: { args: { vk: number; down: boolean; at: number }; reply: null };
  talk_key_window_blur: { args: NoArgs; reply: null };
  talk_key_recording: { args: { on: boolean }; reply: null };
  talk_key_record: { args: { keys: number[] }; reply: TalkKey };
  fn_key_status: { args: NoArgs; reply: FnKeyStatus };
  set_hotkey: { args: { key: string; accelerator: string }; reply: null };
  permission_status: { args: { kind: 'microphone' }; reply: PermissionStatusReply };
  open_privacy_settings: { args: { kind: 'microphone' | 'sound' }; reply: null };
  float_move_start: { args: { id: number }; reply: boolean };
  float_size_start: {
    args: { id: number; dx: number; dy: number; minW: number; minH: number };
    reply: boolean;
  };
  voice_status: { args: NoArgs; reply: VoiceStatus };
  last_state_restore: {
    args: NoArgs;
    reply: {
      folder: string | null;
      sid: string | null;
      hub: boolean;
      voice: boolean;
      muted: boolean;
      silent: boolean;
    } | null;
  };
  // The hub.
  lumo_active: { args: NoArgs; reply: string | null };
  lumo_set_active: { args: FolderArgs; reply: null };
  session_active: { args: NoArgs; reply: HubSession | null };
  projects_recent: { args: NoArgs; reply: HubProject[] };
  projects_forget: { args: FolderArgs; reply: null };
  workspaces_list: { args: FolderArgs; reply: HubWorkspace[] };
  sessions_list: { args: FolderArgs; reply: HubSession[] };
  sessions_changes: {
    args: { folder: string; gen: number; since: number; limit?: number; after?: string };
    reply: ChatListChanges;
  };
  project_vcs: { args: FolderArgs; reply: { git: boolean; has_remote?: boolean; branch?: string | null } };
  attention_list: { args: { folders: string[] }; reply: string[] };
  harness_status: { args: { fresh: boolean }; reply: HarnessStatus[] };
  session_open: { args: ChatArgs; reply: null };
  session_new: {
    args: { folder: string; harness: string | null; workspace: string };
    reply: HubSession | string | null;
  };
  session_pin: { args: ChatArgs & { place: string | null }; reply: null };
  workspace_pin: { args: { folder: string; id: string; place: string | null }; reply: null };
  session_rename: { args: ChatArgs & { title: string }; reply: null };
  session_hide: { args: ChatArgs; reply: HubSession | null };
  chat_busy: { args: ChatArgs; reply: string[] };
  chat_end: { args: ChatArgs; reply: null };
  workspace_rename: { args: { folder: string; id: string; name: string }; reply: null };
  /** `name`: the branch without the workspace's prefix (a name holding "/" is taken whole). */
  workspace_rename_branch: { args: { folder: string; id: string; name: string }; reply: null };
  session_archive: { args: ChatArgs & { archived: boolean }; reply: null };
  session_delete: { args: ChatArgs; reply: null };
  workspace_restore: { args: { folder: string; id: string }; reply: null };
  workspace_archive: { args: { folder: string; id: string }; reply: null };
  workspace_delete: { args: { folder: string; id: string }; reply: null };
  workspaces_archive_merged: {
    args: { folder: string };
    reply: { archived?: string[]; kept?: { name: string; why: string }[] };
  };
  workspace_changes: {
    args: { folder: string; id: string };
    // The object when the list was cut: `shown` of `total`.
    reply: ChangedFile[] | { files: ChangedFile[]; shown?: number; total?: number };
  };
  workspace_files: { args: { folder: string; id: string }; reply: string[] | { files: string[]; root?: string } };
  workspace_tree: {
    args: { folder: string; id: string; dir: string };
    reply: { name: string; path: string; dir: boolean; ignored?: boolean }[];
  };
  workspace_file_new: { args: { folder: string; id: string; path: string; dir: boolean }; reply: null };
  workspace_file_rename: { args: { folder: string; id: string; from: string; to: string }; reply: null };
  workspace_file_trash: { args: { folder: string; id: string; path: string }; reply: null };
  workspace_reveal: { args: { folder: string; id: string; path: string }; reply: null };
  transcript_page: {
    args: { folder: string; sessionId: string; before: number | null; after: number | null; n: number; gen: number };
    reply: HubPage;
  };
  transcript_since: { args: { folder: string; sessionId: string; offset: number; gen: number }; reply: HubSince };
  session_live: { args: { sid: string }; reply: HubLive[] };
  chat_send: {
    args: { folder: string; sid?: string; text: string; paths: string[]; queue?: boolean; at?: number | null };
    reply: SendReply;
  };
  turn_stop: { args: { sid: string }; reply: null };
  agent_commands: { args: { folder: string; harness: string }; reply: HubAgentCommand[] };
  attach_pasted_image: { args: { data: string; mime: string; folder: string; sid: string | null }; reply: string };
  attach_copy_images: { args: { paths: string[]; folder: string; sid: string | null }; reply: string[] };
  chat_seen: { args: ChatArgs; reply: null };
  // A long chat comes in pages: `from` is the `next` of the page before; `head` answers no rows.
  chat_export_rows: { args: ChatArgs & { from?: number; head?: boolean }; reply: ChatExportRows };
  chat_export_save: { args: { path: string; body: string }; reply: null };
  // The core writes the chat's reading copy to the picked file, telling how far it is
  // ("lumo://chat-export-progress") as it goes.
  chat_export: {
    args: ChatArgs & { path: string; format: 'md' | 'html' };
    reply: { path: string; bytes: number };
  };
  chat_export_markdown: { args: ChatArgs; reply: string };
  chat_search: {
    args: { query: string; folder: string | null; limit: number; voice: boolean };
    reply: ChatSearchResult;
  };
  tasks_read: { args: { folder: string; sessionId: string }; reply: string | null };
  checkpoints_list: { args: ChatArgs; reply: { n: number; prompt?: string; ts: number }[] };
  turn_diff: { args: { folder: string; id: string; sid: string; n: number }; reply: TurnDiff };
  mic_set_muted: { args: { muted: boolean }; reply: null };
  open_url: { args: { url: string }; reply: null };
  analytics_hub_ready: { args: NoArgs; reply: null };
  analytics_ui_error: { args: { place: string; message: string }; reply: null };
  hub_take_settings_page: { args: NoArgs; reply: string | null };
  hub_take_new_project: { args: NoArgs; reply: string | null };
  hub_take_open_chat: { args: NoArgs; reply: { folder: string; sid: string; via?: string } | null };
  hub_take_report: { args: NoArgs; reply: boolean };
  session_create: {
    args: {
      folder: string;
      harness: string;
      workspace: string;
      start: unknown;
      model: string | null;
      effort: string | null;
      title: string | null;
      prompt: string;
      paths: string[];
    };
    reply: HubSession;
  };
  chat_command_log: { args: ChatArgs & { text: string }; reply: null };
  chat_command_note: { args: ChatArgs & { text: string }; reply: null };
  session_context: { args: ChatArgs; reply: Record<string, unknown> };
  session_compact: { args: ChatArgs; reply: Record<string, unknown> };
  agent_chats_list: { args: FolderArgs; reply: import('../hub/importChats').AgentChat[] };
  agent_chats_import: { args: { folder: string; ids: string[] }; reply: string[] };
  project_history_status: { args: FolderArgs; reply: import('../hub/historyPrompt').HistoryStatus };
  project_history_on: {
    args: { folder: string; name: string | null; email: string | null };
    reply: { files: number; wrote_gitignore: boolean; left_out: string[] };
  };
  project_history_no_ask: { args: FolderArgs; reply: null };
  ask_get: { args: NoArgs; reply: import('../ask/askCard').AskCard | null };
  ask_step: { args: { askId: string; index: number; answer: import('../ask/askCard').AskAnswer }; reply: null };
  ask_goto: { args: { askId: string; step: number }; reply: null };
  ask_hide: { args: NoArgs; reply: null };
  ask_pending_for: { args: { sid: string }; reply: import('../hub/PendingQuestion.svelte').PendingAsk | null };
  ask_reopen: { args: { sid: string }; reply: null };
  review_get: { args: NoArgs; reply: import('../review/review').PendingReview | null };
  review_submit: { args: import('../review/review').ReviewDecision; reply: null };
  ask_submit: { args: { answers: { answers: import('../ask/askCard').AskAnswer[]; ask_id: string } }; reply: null };
  workspace_file: {
    args: { folder: string; id: string; path: string; since?: string | null; until?: string | null };
    reply: import('../hub/fileView').FileRecord;
  };
  workspace_file_data: {
    args: {
      folder: string;
      id: string;
      path: string;
      since?: string | null;
      until?: string | null;
      side: 'after' | 'before';
    };
    reply: import('../hub/fileView').FileData;
  };
  workspace_file_save: {
    args: { folder: string; id: string; path: string; text: string; expectHash: string | null };
    reply: string;
  };
  favicon_all: { args: NoArgs; reply: Record<string, string> };
  favicon_learn: { args: { url: string }; reply: null };
  mic_muted: { args: NoArgs; reply: boolean };
  // The chat's actions.
  turn_undo: { args: ChatArgs & { n: number }; reply: null };
  turn_redo: { args: ChatArgs; reply: null };
  chat_fork: {
    args: ChatArgs & { at: number; mode: 'before' | 'after' };
    reply: { session: HubSession | string; draft?: string | null; attachments?: string[] | null };
  };
  paths_missing: { args: { paths: string[] }; reply: string[] };
  // The buttons of a chat's notes: a usage-limit wait, a merged pull request, a branch the agent left.
  resume_now: { args: ChatArgs; reply: null };
  resume_cancel: { args: ChatArgs; reply: null };
  branch_continue: { args: ChatArgs; reply: unknown };
  branch_adopt: { args: ChatArgs; reply: unknown };
  workspace_archive_merged: { args: { folder: string; id: string }; reply: unknown };
  project_read_status: {
    args: { folder: string; sid: string; harness: string | null };
    reply: { offer: boolean; file?: string } | null;
  };
  project_read: { args: ChatArgs; reply: unknown };
  archive_merged_policy: {
    args: { folder: string };
    reply: { project: boolean | null; all: boolean; followup: boolean };
  };
  checkpoint_revert: { args: ChatArgs & { n: number }; reply: null };
  session_set_harness: { args: ChatArgs & { harness: string }; reply: unknown };
  session_switch: {
    args: { folder: string; harness: string; model: string | null; text?: string | null; closeOld?: boolean };
    reply: unknown;
  };
  session_set_model: { args: ChatArgs & { model: string | null }; reply: unknown };
  session_set_effort: { args: ChatArgs & { effort: string | null }; reply: unknown };
  session_set_permission: { args: ChatArgs & { mode: string; prev: string | null }; reply: unknown };
  chat_model_choice: {
    args: ChatArgs & { choice: string; model: string | null; name: string | null };
    reply: unknown;
  };
  models_catalog: {
    args: { harness: string; account: string | null; refresh: boolean };
    reply: import('../hub/composerMenus').ModelCatalog;
  };
  chat_queue: { args: { sid: string }; reply: HubQueued[] };
  chat_unqueue: { args: ChatArgs & { id: string }; reply: boolean };
  chat_take_returned: { args: { folder?: string; sid: string }; reply: HubQueued[] };
  // Starting a chat from GitHub.
  github_status: { args: NoArgs; reply: HubGhStatus };
  // The Agents settings page.
  agents_quick_check: { args: NoArgs; reply: HarnessStatus[] };
  agent_suggest: { args: FolderArgs; reply: { agent: string | null; note: string | null } };
  agent_models_refresh: { args: { harness: string }; reply: null };
  accounts_list: { args: { harness: string }; reply: import('../settings/agents').AgentAccount[] };
  api_costs: { args: NoArgs; reply: import('../settings/agents').ApiCost[] };
  connection_providers: { args: { harness: string }; reply: string[] };
  local_providers: { args: NoArgs; reply: string[] };
  account_add: { args: { harness: string; name: string }; reply: string };
  account_login: { args: { harness: string; name: string }; reply: null };
  account_remove: { args: { harness: string; name: string }; reply: null };
  account_shift: { args: { harness: string; name: string; delta: -1 | 1 }; reply: null };
  account_status: { args: { harness: string; name: string }; reply: boolean };
  account_usage_refresh: { args: { harness: string; name: string }; reply: unknown };
  connection_add: {
    args: {
      harness: string;
      name: string;
      provider: string;
      credential: string | null;
      baseUrl: string | null;
      region: string | null;
      project: string | null;
      models: string[];
    };
    reply: { name: string } | null;
  };
  connection_test: { args: { harness: string; name: string }; reply: import('../hub/composerMenus').ModelCatalog };
  connection_update: {
    args: { harness: string; name: string; credential?: string; models?: string[] };
    reply: unknown;
  };
  harness_open_terminal: { args: { harness: string | null; action: string }; reply: null };
  harness_update: { args: { harness: string }; reply: null };
  harness_reinstall: { args: { harness: string }; reply: null };
  agent_update_log_open: { args: { harness: string }; reply: null };
  github_repo_slug: { args: FolderArgs; reply: string | null };
  github_items: { args: { folder: string; kind: string; query: string }; reply: HubGhItem[] };
  github_resolve_url: { args: { url: string }; reply: HubGhItem };
  github_prompt_for: { args: { item: HubGhItem }; reply: string };
  github_clone: { args: { repo: string; parent: string }; reply: string };
  // The chains, and the chain bar's moves on one.
  chain_list: { args: NoArgs; reply: HubChain[] };
  chain_control: { args: { id: string; action: 'continue' | 'hand_over' | 'cancel' }; reply: string };
  // The loops, which the hub's list marks, and the chat's "/loop" that starts or stops one.
  loop_list: { args: NoArgs; reply: HubLoop[] };
  loop_start: { args: ChatArgs & { arg: string }; reply: string };
  loop_stop: { args: ChatArgs; reply: boolean };
  // The Checks tab.
  pr_status: { args: { folder: string; id: string }; reply: HubPr | null };
  pr_comments: { args: { folder: string; id: string; number: number }; reply: HubPrComment[] };
  pr_comments_prompt: { args: { number: number; comments: HubPrComment[] }; reply: string };
  pr_draft: { args: { folder: string; id: string }; reply: { title: string; body: string; commit_message: string } };
  pr_precheck: { args: { folder: string; id: string }; reply: HubPrecheck };
  pr_rewrite_authors: { args: { folder: string; id: string }; reply: number };
  pr_create: {
    args: { folder: string; id: string; title: string; body: string; draft: boolean; commitMessage: string };
    reply: HubPr;
  };
  pr_merge: { args: { folder: string; id: string; number: number; method: string }; reply: null };
  spotlight_status: { args: FolderArgs; reply: { workspace_id: string; name?: string; prev?: string } | null };
  spotlight_enter: { args: { folder: string; id: string }; reply: { note?: string | null } | null };
  spotlight_exit: { args: FolderArgs; reply: string | null };
  // The bottom panel's terminals, run script and set-up, and the Setup & Run sheet.
  term_list: { args: ChatArgs; reply: HubTerm[] };
  term_open: { args: ChatArgs & { n: number; cols: number; rows: number }; reply: HubTerm };
  term_write: { args: { id: string; data: string }; reply: null };
  term_ack: { args: { id: string; bytes: number }; reply: null };
  term_resize: { args: { id: string; cols: number; rows: number }; reply: null };
  term_close: { args: { id: string }; reply: null };
  run_status: { args: ChatArgs; reply: HubRun | null };
  run_start: { args: ChatArgs; reply: HubRun | null };
  run_stop: { args: ChatArgs; reply: HubRun | null };
  run_restart: { args: ChatArgs; reply: HubRun | null };
  run_log: { args: ChatArgs; reply: string };
  setup_status: { args: ChatArgs; reply: HubSetupStatus };
  setup_rerun: { args: ChatArgs; reply: null };
  setup_continue: { args: ChatArgs; reply: null };
  workspace_setup_get: { args: { folder: string; ws?: string }; reply: HubSetupView | null };
  workspace_setup_set: { args: { folder: string; script: string; files: string[]; run: string }; reply: null };
  setup_keep_mine: { args: { folder: string; ws: string }; reply: null };
  // The notch bar (the window `main`) and the speech bubble (the window `bubble`).
  notch_win_place: { args: { want: import('../notch/barSettings').Want }; reply: NotchPlacement };
  notch_win_areas: { args: { hover: NotchRect[]; hit: NotchRect[]; shown: NotchRect[] }; reply: null };
  notch_win_shade: { args: { rest: NotchRect | null }; reply: null };
  notch_win_alive: { args: NoArgs; reply: null };
  notch_handle_save: {
    args: { edge: string; pos: number; monitor: string | null; monitorRect: NotchMonitorRect | null };
    reply: null;
  };
  show_notch_menu: { args: { settingUp: boolean }; reply: null };
  notch_chats: { args: NoArgs; reply: import('../notch/agents.svelte').NotchChat[] };
  notch_pick_chat: { args: { sid: string }; reply: null };
  hub_new_project: { args: FolderArgs; reply: null };
  lumo_account_status: { args: NoArgs; reply: { signed_in: boolean; [field: string]: unknown } };
  // The browser sign-in: the page's URL; progress comes as lumo://signin.
  signin_start: { args: NoArgs; reply: string };
  signin_cancel: { args: NoArgs; reply: null };
  signin_open_again: { args: NoArgs; reply: null };
  gemini_start: { args: { folder: string; device: string | null }; reply: null };
  gemini_stop: { args: NoArgs; reply: null };
  gemini_silent: { args: NoArgs; reply: boolean };
  gemini_set_silent: { args: { silent: boolean }; reply: null };
  mic_status: { args: NoArgs; reply: { key: boolean; hearing: boolean; level: number } };
  mic_meter_start: { args: { device: string | null }; reply: boolean };
  mic_meter_stop: { args: NoArgs; reply: null };
  onboarding_done: { args: NoArgs; reply: boolean };
  // The onboarding window.
  onboarding_finish: { args: { folder: string | null }; reply: null };
  mic_level: { args: NoArgs; reply: number };
  git_check: { args: { full: boolean }; reply: import('../display/git').GitCheck };
  git_install: { args: NoArgs; reply: import('../display/git').GitInstallAnswer };
  git_choose: { args: { path: string }; reply: import('../display/git').GitCheck };
  antigravity_connect: { args: NoArgs; reply: null };
  practice_open: {
    args: { harness: string | null; text: string | null; via: string };
    reply: { folder: string; sid: string };
  };
  practice_retry: { args: { sid: string; text: string; via: string }; reply: null };
  practice_check: { args: { sid: string | null }; reply: import('../onboarding/practice').PracticeCheck };
  practice_note: { args: { action: string; from: string; reason: string | null }; reply: null };
  practice_card_state: { args: NoArgs; reply: import('../hub/practiceCard').PracticeCardPlace };
  practice_to_setup: { args: { action: string }; reply: boolean };
  board_visible: { args: NoArgs; reply: boolean };
  tasks_float: { args: NoArgs; reply: import('../board/boardRows').TasksFloat };
  tasks_board: { args: NoArgs; reply: import('../board/boardRows').BoardGroup[] };
  progress_rows: { args: NoArgs; reply: import('../progress/progressRows').ProgressGroup[] };
  board_pos_set: { args: { x: number; y: number }; reply: null };
  board_size_set: { args: { w: number; h: number }; reply: null };
  progress_pos_set: { args: { x: number; y: number }; reply: null };
  progress_size_set: { args: { w: number; h: number }; reply: null };
  board_route: { args: ChatArgs; reply: null };
  voice_chat_note: { args: ChatArgs; reply: null };
  voice_attach_set: { args: { folder: string; sid: string; paths: string[] }; reply: null };
  voice_ptt: { args: { down: boolean }; reply: null };
  hub_show_chat: { args: ChatArgs; reply: null };
  lumo_messages: {
    args: NoArgs;
    reply: { messages: { id: number; title?: string; body?: string; urgent?: boolean }[] };
  };
  lumo_message_read: { args: { id: number }; reply: null };
  lumo_account_me: { args: NoArgs; reply: unknown };
  lumo_account_usage: { args: NoArgs; reply: unknown };
  lumo_email_prefs: { args: { on: boolean }; reply: null };
  lumo_account_sessions: { args: NoArgs; reply: unknown };
  lumo_account_signout: {
    args: { sessionId?: string | null; all: boolean };
    reply: unknown;
  };
  lumo_account_delete: { args: NoArgs; reply: unknown };
  bubble_set: { args: { content: unknown }; reply: null };
  bubble_get: { args: NoArgs; reply: unknown };
  bubble_size: { args: { width: number; height: number }; reply: null };
  bubble_hover: { args: { on: boolean }; reply: null };
  bubble_click: { args: NoArgs; reply: null };
  report_context: { args: NoArgs; reply: import('../report/reportText').ReportContext };
  report_snapshot: { args: NoArgs; reply: string };
  report_paste: { args: { data: string; mime: string }; reply: string };
  report_files_add: { args: { paths: string[] }; reply: null };
  report_send: { args: { form: import('../report/reportText').ReportForm }; reply: number };
  errlog_recent: { args: NoArgs; reply: import('../report/reportText').RecentError[] };
  // The Voice and Workspaces settings pages.
  audio_devices: { args: NoArgs; reply: import('../settings/devices').AudioDeviceList };
  voice_device_get: { args: { input: string | null }; reply: import('../settings/VoiceState.svelte').DeviceProfile };
  voice_device_set: {
    args: { input: string | null; echo: string | null; sens: string | null };
    reply: import('../settings/VoiceState.svelte').DeviceProfile;
  };
  voice_log_clear: { args: NoArgs; reply: null };
  workspaces_where: { args: NoArgs; reply: string };
  branch_prefix_check: { args: { kind: string; text: string }; reply: string };
  terminal_shells: { args: NoArgs; reply: import('../settings/workspaces').TerminalShells };
  archive_merged_list: { args: NoArgs; reply: unknown };
  archive_merged_all_set: { args: { on: boolean }; reply: null };
  archive_merged_set: { args: { folder: string; on: boolean | null }; reply: null };
  // The shell's own operations, by their qualified names.
  'plugin:app|name': { args: NoArgs; reply: string };
  // The window's own size and place, in logical pixels.
  'plugin:window|set_size': { args: { width: number; height: number }; reply: null };
  'plugin:window|center': { args: NoArgs; reply: null };
  'plugin:window|hide': { args: NoArgs; reply: null };
  'plugin:window|is_visible': { args: NoArgs; reply: boolean };
  'plugin:window|start_dragging': { args: NoArgs; reply: null };
  // The shell's dialogs; `plugin:dialog|message` answers true when the OK button was chosen.
  'plugin:dialog|open': {
    args: { title?: string; directory?: boolean; multiple?: boolean; filters?: DialogFilter[] };
    reply: string | string[] | null;
  };
  'plugin:dialog|save': {
    /** `typedPath`: the page's own prompt's answer where the shell shows no dialog. */
    args: { title?: string; defaultPath?: string; filters?: DialogFilter[]; typedPath?: string };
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

/**
 * The commands whose calls have no time limit here: those that wait on the user (the shell's
 * dialogs, a question asked through the core), a clone, which the core itself ends after its own
 * network limit, and those that hold their answer until the agent's turn they started has ended
 * (a send to an idle chat answers "sent" only then, however long the agent works).
 */
export const kNoTimeLimit: ReadonlySet<string> = new Set<string>([
  'github_clone',
  'plugin:dialog|open',
  'plugin:dialog|save',
  'plugin:dialog|message',
  'ask_user',
  'chat_send',
  'chat_requeue',
  'claude_turn',
  'practice_open',
  'practice_retry',
  'report_send',
  // A compaction and a pull request's draft each answer once the agent's turn they run has ended.
  'session_compact',
  'pr_draft',
  // A pull request's push runs the repository's pre-push hooks and then the push itself, which the
  // core ends after its own network limit.
  'pr_create',
  // Archiving or deleting a workspace runs the project's archive script to its end, once the user
  // agreed to it; so does a merge that archives its workspace after it.
  'workspace_archive',
  'workspace_delete',
  'workspaces_archive_merged',
  'workspace_archive_merged',
  'pr_merge',
  // A long chat's export runs as long as its transcript takes to read; it tells how far it is.
  'chat_export',
  'chat_export_markdown',
]);

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type ReplyOf<K extends CommandName> = Commands[K]['reply'];

/** The argument list of a call: the object may be left out when the command takes none. */
export type CallArgs<K extends CommandName> = NoArgs extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];
