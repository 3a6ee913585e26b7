// The user's settings ("config.json" in the data folder) as one typed record: each key the app
// reads, with the type and the default its readers have always used, read through one function.
// Writes still go key by key through DataFolder::write_config_value.
#pragma once

#include "records/JsonValue.h"
#include "records/WindowPlacement.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumo::platform {

class DataFolder;

// A boolean key takes only a JSON boolean; any other value (the text "true", a number, null)
// counts as missing and gives the default. A text key takes only a JSON string. A member that is
// a whole document stays JSON (null when missing) for the reader that knows its shape.
struct Settings {
  // Onboarding and start.
  bool onboarded = false;           // "onboarded"
  bool login_item_offered = false;  // "login_item_offered"
  bool analytics = true;            // "analytics"
  bool silent = false;              // "silent"
  bool open_at_login = true;        // "open_at_login"
  // "install_id": none when missing or empty.
  std::optional<std::string> install_id;
  std::optional<std::int64_t> install_at;        // "install_at", Unix ms; a JSON integer only
  std::optional<std::string> analytics_version;  // "analytics_version"

  // The voice.
  bool voice_router = false;              // "voice_router"
  bool voice_super = false;               // "voice_super"
  bool voice_super_plus = false;          // "voice_super_plus"
  bool voice_mega = false;                // "voice_mega"
  bool process_transcript = false;        // "process_transcript"
  bool review_before_send = false;        // "review_before_send"
  bool vocab_lookup = true;               // "vocab_lookup"
  bool voice_send_check = true;           // "voice_send_check"
  bool voice_send_check_note = true;      // "voice_send_check_note"
  bool speech_optimizer = true;           // "speech_optimizer"
  bool fn_key = false;                    // "fn_key"
  std::optional<std::string> talk_key;    // "talk_key", the text its reader turns into keys
  // "talk_key_wait_ms": a number rounded and held to 200..2000; 500 when missing, not a number or
  // not finite.
  std::uint64_t talk_key_wait_ms = 500;
  // "output_device": the speaker's name without surrounding white space; none when blank.
  std::optional<std::string> output_device;
  bool voice_watchdog = true;  // "voice_watchdog"
  bool voice_level = false;    // "voice_level"
  std::string pause_wait;      // "pause_wait"; empty when missing
  std::optional<std::uint64_t> voice_next;  // "voice_next", a JSON whole number of at least 0
  // "voice_languages": the array's texts, trimmed, without blanks or repeats, in order; empty
  // when the key is not an array.
  std::vector<std::string> voice_languages;
  std::optional<bool> echo_cancel;  // "echo_cancel"
  // "interrupt_sensitivity": "low", "medium" or "high"; none for anything else.
  std::optional<std::string> interrupt_sensitivity;

  // Agents, chats and chains.
  bool agents_auto_update = true;      // "agents_auto_update"
  bool agent_chrome = true;            // "agent_chrome"
  bool chains = true;                  // "chains"
  bool loops = true;                   // "loops"
  bool auto_continue_limit = true;     // "auto_continue_limit"
  bool chat_titles = true;             // "chat_titles"
  bool remove_empty_chats = true;      // "remove_empty_chats"
  bool notify_waiting = false;         // "notify_waiting"
  bool screenshot_all_displays = false;  // "screenshot_all_displays"
  std::string api_fallback = "ask";    // "api_fallback"
  std::optional<std::string> default_agent;  // "default_agent"
  std::optional<std::string> practice_card;  // "practice_card"
  std::optional<std::string> notch_shape;    // "notch_shape", checked against the known shapes by its reader

  // The terminals: the text trimmed, ASCII letters lowered; empty when missing.
  std::string terminal_shell;  // "terminal_shell"
  std::string script_shell;    // "script_shell"

  // Workspaces and GitHub.
  bool work_names = false;             // "work_names"
  bool github_private_email = true;    // "github_private_email"
  bool github_lumo_credit = true;      // "github_lumo_credit"
  std::optional<std::string> github_login;    // "github_login"
  std::optional<std::string> github_noreply;  // "github_noreply"
  std::string branch_prefix_type;      // "branch_prefix_type"; empty when missing
  std::string branch_prefix;           // "branch_prefix"; empty when missing
  // "ports_per_workspace": a whole number from 1 to 100 (0 counts as 1, more as 100); 10 when
  // missing, negative or not whole.
  std::uint16_t ports_per_workspace = 10;
  // "progress_per_project", how many chats a project shows in the progress panel: a whole number
  // n >= 0 gives 1 for 0 and min(n, 8) otherwise; anything else (text, fraction, negative) 3.
  std::size_t progress_per_project = 3;
  records::JsonValue archive_merged;                  // "archive_merged", project folder to a choice
  std::optional<bool> archive_merged_all;             // "archive_merged_all"
  std::optional<bool> archive_merged_followup;        // "archive_merged_followup"

  // The windows.
  records::LastState last_state;  // "last_state", read by records::read_last_state
  bool tasks_hover_focus = false;  // "tasks_hover_focus"
  // The hotkeys' accelerators; none when missing (their reader holds the defaults).
  std::optional<std::string> screenshot_hotkey;    // "screenshot_hotkey"
  std::optional<std::string> next_session_hotkey;  // "next_session_hotkey"
  std::optional<std::string> prev_session_hotkey;  // "prev_session_hotkey"
  std::optional<std::string> progress_hotkey;      // "progress_hotkey"

  // Whole documents.
  records::JsonValue lumo_account;     // "lumo_account"
  records::JsonValue recent_projects;  // "recent_projects"
  records::JsonValue agent_defaults;   // "agent_defaults"
  records::JsonValue claude_older;     // "claude_older"
  records::JsonValue history_no_ask;   // "history_no_ask"
  records::JsonValue hub_frame;        // "hub_frame"
  records::JsonValue board_size;       // "board_size"
  records::JsonValue board_pos;        // "board_pos"
  records::JsonValue progress_size;    // "progress_size"
  records::JsonValue progress_pos;     // "progress_pos"
  records::JsonValue voice_by_device;  // "voice_by_device"
};

// The settings as they are on disk now; every default when there is no home or no readable
// settings file (a file that is not a JSON object is set aside, see DataFolder::read_config).
Settings read_settings(const DataFolder& data);
// The same of a settings object already read.
Settings settings_from(const nlohmann::ordered_json& config);
// The value when it is exactly the text "low", "medium" or "high"; none for anything else (also
// the "sens" of a device pair's entry in "voice_by_device").
std::optional<std::string> sensitivity_word(const nlohmann::ordered_json* value);
// The settings file whole, every key as it is stored (an empty object when there is none), for
// the readers of every key as stored: the settings page that shows and edits them all, the
// analytics snapshot that reports them, and the clean-up of keys no longer used.
records::JsonValue read_settings_document(const DataFolder& data);

}  // namespace lumo::platform
