/*
 * Decides which of the application's own commands the page in a given window may call. Each view
 * has a constant array of command names, kLists ties those arrays to window labels, and one
 * further array holds the commands shared by all listed windows. window_allows_command finds the
 * row for the label, then looks for the command in the shared array and in the row's own.
 * Everything is fixed at compile time, so the check needs no set-up call and no lock. A new window
 * needs a row in kLists before its page gets even the shared commands.
 */
#include "config/WindowCommands.h"

#include <algorithm>
#include <iterator>

namespace lumo::config {

namespace {

// One list per window, taken from what its view calls (ui/src/views/<view>/ and the libraries
// it imports). A command a view starts to call is added to that view's list here.

// Every page: the bridge's log line, analytics, opening other windows, the talk key's forwarding and
// the pointer moves of the floating windows, which the page set-up starts in every window.
constexpr std::string_view kEveryWindow[] = {
    "analytics_cmd_failed", "analytics_track", "float_move_start", "float_size_start", "js_log",
    "open_aux_window",      "open_onboarding", "quit_request",     "talk_key_get",     "talk_key_window",
    "talk_key_window_blur",
};

// The hub, with the settings pages it hosts.
constexpr std::string_view kHub[] = {
    "account_add",
    "account_login",
    "account_remove",
    "account_shift",
    "account_status",
    "account_usage_refresh",
    "accounts_list",
    "agent_chats_import",
    "agent_chats_list",
    "agent_commands",
    "agent_defaults",
    "agent_models_refresh",
    "agent_suggest",
    "agent_update_log_open",
    "agent_updates_status",
    "agents_quick_check",
    "analytics_hub_ready",
    "analytics_ui_error",
    "antigravity_connect",
    "api_costs",
    "archive_merged_all_set",
    "archive_merged_list",
    "archive_merged_policy",
    "archive_merged_set",
    "ask_pending_for",
    "ask_reopen",
    "ask_user",
    "attach_copy_images",
    "attach_pasted_image",
    "attention_list",
    "audio_devices",
    "branch_adopt",
    "branch_continue",
    "branch_prefix_check",
    "chain_control",
    "chain_list",
    "chat_busy",
    "chat_command_log",
    "chat_command_note",
    "chat_end",
    "chat_export",
    "chat_export_markdown",
    "chat_export_rows",
    "chat_export_save",
    "chat_fork",
    "chat_model_choice",
    "chat_queue",
    "chat_requeue",
    "chat_search",
    "chat_seen",
    "chat_send",
    "chat_take_returned",
    "chat_unqueue",
    "checkpoint_revert",
    "checkpoints_list",
    "claude_turn",
    "connection_add",
    "connection_providers",
    "connection_test",
    "connection_update",
    "errlog_push",
    "errlog_recent",
    "favicon_all",
    "favicon_learn",
    "fn_key_status",
    "git_check",
    "git_choose",
    "git_install",
    "github_clone",
    "github_items",
    "github_prompt_for",
    "github_repo_slug",
    "github_resolve_url",
    "github_status",
    "harness_open_terminal",
    "harness_reinstall",
    "harness_status",
    "harness_update",
    "hub_take_new_project",
    "hub_take_open_chat",
    "hub_take_report",
    "hub_take_settings_page",
    "local_providers",
    "login_item_open_settings",
    "login_item_set",
    "login_item_status",
    "loop_list",
    "loop_start",
    "loop_stop",
    "lumo_account_delete",
    "lumo_account_me",
    "lumo_account_sessions",
    "lumo_account_signout",
    "lumo_account_status",
    "lumo_account_usage",
    "lumo_active",
    "lumo_config_get",
    "lumo_config_set",
    "lumo_email_prefs",
    "lumo_message_read",
    "lumo_messages",
    "lumo_set_active",
    "mic_muted",
    "mic_set_muted",
    "models_catalog",
    "open_privacy_settings",
    "open_url",
    "paths_missing",
    "permission_status",
    "pr_comments",
    "pr_comments_prompt",
    "pr_create",
    "pr_draft",
    "pr_merge",
    "pr_precheck",
    "pr_rewrite_authors",
    "pr_status",
    "practice_card_state",
    "practice_check",
    "practice_note",
    "practice_open",
    "practice_retry",
    "practice_to_setup",
    "project_history_no_ask",
    "project_history_on",
    "project_history_status",
    "project_read",
    "project_read_status",
    "project_vcs",
    "projects_forget",
    "projects_recent",
    "report_context",
    "report_files_add",
    "report_paste",
    "report_send",
    "report_snapshot",
    "resume_cancel",
    "resume_now",
    "run_log",
    "run_restart",
    "run_start",
    "run_status",
    "run_stop",
    "session_active",
    "session_archive",
    "session_compact",
    "session_context",
    "session_create",
    "session_delete",
    "session_hide",
    "session_live",
    "session_new",
    "session_open",
    "session_pin",
    "session_rename",
    "session_set_effort",
    "session_set_harness",
    "session_set_model",
    "session_set_permission",
    "session_switch",
    "sessions_changes",
    "sessions_list",
    "set_hotkey",
    "set_screenshot_hotkey",
    "setup_continue",
    "setup_keep_mine",
    "setup_rerun",
    "setup_status",
    "signin_cancel",
    "signin_open_again",
    "signin_start",
    "spotlight_enter",
    "spotlight_exit",
    "spotlight_status",
    "talk_key_record",
    "talk_key_recording",
    "tasks_board",
    "tasks_read",
    "term_ack",
    "term_close",
    "term_list",
    "term_open",
    "term_resize",
    "term_write",
    "terminal_shells",
    "transcript_page",
    "transcript_read",
    "transcript_since",
    "turn_diff",
    "turn_redo",
    "turn_stop",
    "turn_undo",
    "update_check",
    "update_restart",
    "update_status",
    "voice_attach_set",
    "voice_chat_note",
    "voice_device_get",
    "voice_device_set",
    "voice_log_clear",
    "voice_log_days",
    "voice_log_page",
    "voice_status",
    "workspace_archive",
    "workspace_archive_merged",
    "workspace_changes",
    "workspace_create",
    "workspace_delete",
    "workspace_file",
    "workspace_file_data",
    "workspace_file_new",
    "workspace_file_rename",
    "workspace_file_save",
    "workspace_file_trash",
    "workspace_files",
    "workspace_pin",
    "workspace_rename",
    "workspace_rename_branch",
    "workspace_restore",
    "workspace_reveal",
    "workspace_setup_get",
    "workspace_setup_set",
    "workspace_tree",
    "workspaces_archive_merged",
    "workspaces_list",
    "workspaces_where",
};

// The notch bar. The headless shell has no native menus: its page draws the notch menu and sends the
// choice back (notch_menu_pick).
constexpr std::string_view kNotch[] = {
    "board_visible",     "bubble_set",         "gemini_active",       "gemini_send_text",
    "gemini_set_silent", "gemini_silent",      "gemini_start",        "gemini_stop",
    "hub_new_project",   "last_state_restore", "lumo_account_status", "lumo_active",
    "lumo_config_get",   "lumo_config_set",    "lumo_message_read",   "lumo_messages",
    "lumo_set_active",   "mic_meter_start",    "mic_meter_stop",      "mic_muted",
    "mic_set_muted",     "mic_status",         "notch_chats",         "notch_handle_save",
    "notch_menu_pick",   "notch_metrics",      "notch_pick_chat",     "notch_pointer_inside",
    "notch_rest",        "notch_win_alive",    "notch_win_areas",     "notch_win_place",
    "notch_win_shade",   "onboarding_done",    "session_active",      "show_notch_menu",
    "workspaces_list",
};

// The question window.
constexpr std::string_view kAsk[] = {
    "ask_get", "ask_goto", "ask_hide", "ask_step", "ask_submit", "mic_muted", "voice_status",
};

// The Review window.
constexpr std::string_view kReview[] = {
    "mic_muted",
    "review_get",
    "review_submit",
    "voice_status",
};

// The quit window.
constexpr std::string_view kQuit[] = {
    "quit_confirm",
    "quit_status",
};

// The speech bubble.
constexpr std::string_view kBubble[] = {
    "bubble_click",
    "bubble_get",
    "bubble_hover",
    "bubble_size",
};

// The tasks board.
constexpr std::string_view kBoard[] = {
    "board_pos_set",   "board_route",     "board_size_set", "board_visible", "chain_list",
    "hub_show_chat",   "lumo_config_get", "mic_muted",      "mic_set_muted", "tasks_float",
    "voice_chat_note", "voice_ptt",       "voice_status",
};

// The progress panel.
constexpr std::string_view kProgress[] = {
    "lumo_config_get", "progress_pos_set", "progress_rows", "progress_size_set", "tasks_float",
};

// The set-up window: its steps, the practice run and the sign-in.
constexpr std::string_view kOnboarding[] = {
    "antigravity_connect",   "git_check",         "git_choose",      "git_install",
    "harness_open_terminal", "harness_status",    "login_item_set",  "login_item_status",
    "lumo_account_status",   "lumo_config_get",   "lumo_config_set", "mic_level",
    "mic_meter_start",       "mic_meter_stop",    "onboarding_done", "onboarding_finish",
    "open_privacy_settings", "open_url",          "paths_missing",   "permission_status",
    "practice_check",        "practice_note",     "practice_open",   "practice_retry",
    "signin_cancel",         "signin_open_again", "signin_start",
};

// The settings are a view of the hub, and the windows "settings" and "sessions" that the
// capability names are never made: their pages get the commands of every page only.
constexpr WindowCommandList kLists[] = {
    {"ask", kAsk},           {"board", kBoard}, {"bubble", kBubble},
    {"hub", kHub},           {"main", kNotch},  {"onboarding", kOnboarding},
    {"progress", kProgress}, {"quit", kQuit},   {"review", kReview},
    {"sessions", {}},        {"settings", {}},
};

// Scans from front to back and compares whole names, case included. Unlike the operation table of
// the capability, these arrays need no particular order: a name may be added anywhere, and a
// repeated one changes nothing. The cost grows with the length of the list, so the hub's commands
// take the longest to look up.
bool in_list(std::span<const std::string_view> names, std::string_view command) {
  // For an empty span, as in the "settings" and "sessions" rows, begin and end are equal, so the
  // result is false without a special case.
  return std::ranges::find(names, command) != names.end();
}

}  // namespace

// These two spans copy nothing; they refer to the arrays above, which live as long as the program.
// Their initialisers are constant expressions, so they are ready before any code that runs during
// the start-up of other translation units. A namespace-level const has internal linkage by
// default, so other files can use them only through a declaration in the header.
const std::span<const std::string_view> kEveryWindowCommands = kEveryWindow;
// A row holds only what its view needs beyond the shared commands, so a reader who wants a
// window's full set must join it with kEveryWindowCommands. The "quit" row has 2 names, for
// example, but with the 11 shared ones its page may call 13 commands.
const std::span<const WindowCommandList> kWindowCommandLists = kLists;

// Registering a command is not enough for a page to pass this check: a name that is in no array
// here is refused for every window. "project_history_on" stands only in the hub's array, so the
// label "hub" gets true and "onboarding" gets false. "js_log" is shared, so "settings" gets true
// for it, but false for "lumo_config_get". The shell's "plugin:" operations are in none of the
// arrays and are judged by capability_allows.
bool window_allows_command(std::string_view label, std::string_view command) {
  // Compares the label field of each row and stops at the first match, so labels must stay unique:
  // a second row with the same label would never be reached. The label is the window's, not the
  // view's name, which is why the notch bar is found under "main".
  auto window = std::ranges::find(kLists, label, &WindowCommandList::label);
  // The test against the end has to stay first. It stops the evaluation before window->commands
  // would read past the last row, and it makes an unknown label fail even for shared commands:
  // "Hub" with "js_log" gives false.
  return window != std::end(kLists) && (in_list(kEveryWindow, command) || in_list(window->commands, command));
}

}  // namespace lumo::config
