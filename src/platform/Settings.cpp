#include "platform/Settings.h"

#include "base/JsonTree.h"
#include "platform/DataFolder.h"

#include <nlohmann/json.hpp>

namespace lumo::platform {

namespace {

records::JsonValue settings_document(const nlohmann::ordered_json& config, std::string_view key) {
  const nlohmann::ordered_json* found = base::find_member(config, key);
  return found ? records::JsonValue(*found) : records::JsonValue();
}

}  // namespace

Settings read_settings(const DataFolder& data) { return settings_from(data.read_config()); }

Settings settings_from(const nlohmann::ordered_json& config) {
  Settings s;
  auto flag = [&config](bool& field, std::string_view key) { field = base::bool_or(config, key, field); };
  flag(s.onboarded, "onboarded");
  flag(s.login_item_offered, "login_item_offered");
  flag(s.analytics, "analytics");
  flag(s.silent, "silent");

  flag(s.voice_router, "voice_router");
  flag(s.voice_super, "voice_super");
  flag(s.voice_super_plus, "voice_super_plus");
  flag(s.voice_mega, "voice_mega");
  flag(s.process_transcript, "process_transcript");
  flag(s.review_before_send, "review_before_send");
  flag(s.vocab_lookup, "vocab_lookup");
  flag(s.voice_send_check_note, "voice_send_check_note");
  flag(s.speech_optimizer, "speech_optimizer");
  flag(s.fn_key, "fn_key");
  s.output_device = base::string_or_none(config, "output_device");

  flag(s.agents_auto_update, "agents_auto_update");
  flag(s.agent_chrome, "agent_chrome");
  flag(s.chains, "chains");
  flag(s.loops, "loops");
  flag(s.auto_continue_limit, "auto_continue_limit");
  flag(s.chat_titles, "chat_titles");
  flag(s.remove_empty_chats, "remove_empty_chats");
  flag(s.notify_waiting, "notify_waiting");
  flag(s.screenshot_all_displays, "screenshot_all_displays");
  s.api_fallback = base::string_or(config, "api_fallback", s.api_fallback);
  s.default_agent = base::string_or_none(config, "default_agent");
  s.practice_card = base::string_or_none(config, "practice_card");
  s.notch_shape = base::string_or_none(config, "notch_shape");

  flag(s.work_names, "work_names");
  flag(s.github_private_email, "github_private_email");
  flag(s.github_lumo_credit, "github_lumo_credit");
  s.github_login = base::string_or_none(config, "github_login");
  s.github_noreply = base::string_or_none(config, "github_noreply");
  s.branch_prefix_type = base::string_or_empty(config, "branch_prefix_type");
  s.branch_prefix = base::string_or_empty(config, "branch_prefix");

  s.lumo_account = settings_document(config, "lumo_account");
  s.recent_projects = settings_document(config, "recent_projects");
  s.agent_defaults = settings_document(config, "agent_defaults");
  s.claude_older = settings_document(config, "claude_older");
  s.history_no_ask = settings_document(config, "history_no_ask");
  return s;
}

}  // namespace lumo::platform
