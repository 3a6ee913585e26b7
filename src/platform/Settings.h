// The user's settings ("config.json" in the data folder) as one typed record: each key the app
// reads, with the type and the default its readers have always used, read through one function.
// Writes still go key by key through DataFolder::write_config_value.
#pragma once

#include "records/JsonValue.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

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

  // The voice.
  bool voice_router = false;              // "voice_router"
  bool voice_super = false;               // "voice_super"
  bool voice_super_plus = false;          // "voice_super_plus"
  bool voice_mega = false;                // "voice_mega"
  bool process_transcript = false;        // "process_transcript"
  bool review_before_send = false;        // "review_before_send"
  bool vocab_lookup = true;               // "vocab_lookup"
  bool voice_send_check_note = true;      // "voice_send_check_note"
  bool speech_optimizer = true;           // "speech_optimizer"
  bool fn_key = false;                    // "fn_key"
  std::optional<std::string> output_device;  // "output_device"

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

  // Workspaces and GitHub.
  bool work_names = false;             // "work_names"
  bool github_private_email = true;    // "github_private_email"
  bool github_lumo_credit = true;      // "github_lumo_credit"
  std::optional<std::string> github_login;    // "github_login"
  std::optional<std::string> github_noreply;  // "github_noreply"
  std::string branch_prefix_type;      // "branch_prefix_type"; empty when missing
  std::string branch_prefix;           // "branch_prefix"; empty when missing

  // Whole documents.
  records::JsonValue lumo_account;     // "lumo_account"
  records::JsonValue recent_projects;  // "recent_projects"
  records::JsonValue agent_defaults;   // "agent_defaults"
  records::JsonValue claude_older;     // "claude_older"
  records::JsonValue history_no_ask;   // "history_no_ask"
};

// The settings as they are on disk now; every default when there is no home or no readable
// settings file (a file that is not a JSON object is set aside, see DataFolder::read_config).
Settings read_settings(const DataFolder& data);
// The same of a settings object already read.
Settings settings_from(const nlohmann::ordered_json& config);

}  // namespace lumo::platform
