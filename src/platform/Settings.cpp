/*
 * Turns the settings JSON into the typed Settings record without reporting errors: where a member
 * needs a certain type, a value of another type is treated like a missing key. read_settings
 * fetches the object from the data folder and settings_from builds the record from it. It starts
 * from a default-made Settings, so the defaults stand in the struct and not here. Numbers with a
 * range go through small helpers that receive the member's default as their fallback. Whole
 * documents are passed on without a look at their shape.
 */
#include "platform/Settings.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace lumo::platform {

namespace {

// The value's type is not checked, so a reader that expects an object must also cope with an
// array, a number or null.
records::JsonValue settings_document(const nlohmann::ordered_json& config, std::string_view key) {
  const nlohmann::ordered_json* found = base::find_member(config, key);
  return found ? records::JsonValue(*found) : records::JsonValue();
}

// Skips elements it can't use instead of refusing the whole list: ["en", 5, " en ", "de"] gives
// "en" and "de".
std::vector<std::string> voice_languages(const nlohmann::ordered_json& config) {
  std::vector<std::string> codes;
  const nlohmann::ordered_json* found = base::find_member(config, "voice_languages");
  if (!found || !found->is_array()) return codes;
  for (const nlohmann::ordered_json& element : *found) {
    if (!element.is_string()) continue;
    std::string code(base::trim(element.get_ref<const std::string&>()));
    // Codes are compared after trimming but with their letter case kept, so "en" and "EN" both
    // stay. Of equal codes the first keeps its place.
    if (code.empty() || std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
    codes.push_back(std::move(code));
  }
  return codes;
}

// A number outside the range is moved to its nearest end, not refused: 50 gives 200, 350.6 gives
// 351 and 9000 gives 2000.
std::uint64_t talk_key_wait_ms(const nlohmann::ordered_json& config, std::uint64_t fallback) {
  constexpr std::uint64_t kLeast = 200;
  constexpr std::uint64_t kMost = 2000;
  const nlohmann::ordered_json* found = base::find_member(config, "talk_key_wait_ms");
  if (!found || !found->is_number()) return fallback;
  // Unsigned integers are clamped as they are; negative and fractional numbers take the way
  // through double below.
  if (found->is_number_unsigned()) return std::clamp(found->get<std::uint64_t>(), kLeast, kMost);
  const double value = found->get<double>();
  // NaN and infinity can't be rounded to a wait, so they give the fallback and not an end of the
  // range.
  if (!std::isfinite(value)) return fallback;
  const double rounded = std::max(0.0, std::round(value));
  // The upper bound is tested while the value is still a double, because converting one too large
  // for 64 bits is undefined. The max above does the same for negatives: -50 becomes 0 here and
  // then 200.
  return rounded >= static_cast<double>(kMost) ? kMost : std::max(kLeast, static_cast<std::uint64_t>(rounded));
}

// Takes JSON integers only, so 5.0 gives the fallback, unlike in ports_per_workspace. 5 stays 5
// and 12 gives 8.
std::size_t progress_per_project(const nlohmann::ordered_json& config, std::size_t fallback) {
  const nlohmann::ordered_json* value = base::find_member(config, "progress_per_project");
  if (!value || !value->is_number_integer()) return fallback;
  // Unsigned values are read as such, because one above the signed 64-bit range could turn
  // negative as an int64 and give the fallback instead of 8.
  if (value->is_number_unsigned()) {
    const std::uint64_t n = value->get<std::uint64_t>();
    return n == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(n, 8));
  }
  const std::int64_t n = value->get<std::int64_t>();
  if (n < 0) return fallback;
  return n == 0 ? 1 : static_cast<std::size_t>(std::min<std::int64_t>(n, 8));
}

std::uint16_t ports_per_workspace(const nlohmann::ordered_json& config, std::uint16_t fallback) {
  constexpr std::uint16_t kMost = 100;
  const nlohmann::ordered_json* found = base::find_member(config, "ports_per_workspace");
  if (!found || !found->is_number()) return fallback;
  double value = found->get<double>();
  if (found->is_number_unsigned()) value = static_cast<double>(found->get<std::uint64_t>());
  // NaN also ends here, since it is unequal to its own floor. Infinity passes and is capped below.
  if (value < 0 || std::floor(value) != value) return fallback;
  if (value < 1) return 1;
  // The cap must come before the cast, as converting a double that doesn't fit 16 bits is
  // undefined.
  if (value > kMost) return kMost;
  return static_cast<std::uint16_t>(value);
}


}  // namespace

Settings read_settings(const DataFolder& data) { return settings_from(data.read_config()); }

Settings settings_from(const nlohmann::ordered_json& config) {
  Settings s;
  // The member's present value is the default handed in, so a missing key leaves the member as the
  // struct set it.
  auto flag = [&config](bool& field, std::string_view key) { field = base::bool_or(config, key, field); };
  flag(s.onboarded, "onboarded");
  flag(s.login_item_offered, "login_item_offered");
  flag(s.analytics, "analytics");
  flag(s.silent, "silent");
  flag(s.open_at_login, "open_at_login");
  s.install_id = base::non_empty_string_or_none(config, "install_id");
  // A negative integer is taken too; a fraction or a text leaves the member empty.
  if (const nlohmann::ordered_json* at = base::find_member(config, "install_at"); at && at->is_number_integer())
    s.install_at = at->get<std::int64_t>();
  s.analytics_version = base::string_or_none(config, "analytics_version");

  flag(s.voice_router, "voice_router");
  flag(s.voice_super, "voice_super");
  flag(s.voice_super_plus, "voice_super_plus");
  flag(s.voice_mega, "voice_mega");
  flag(s.process_transcript, "process_transcript");
  flag(s.review_before_send, "review_before_send");
  flag(s.vocab_lookup, "vocab_lookup");
  flag(s.voice_send_check, "voice_send_check");
  flag(s.voice_send_check_note, "voice_send_check_note");
  flag(s.speech_optimizer, "speech_optimizer");
  flag(s.fn_key, "fn_key");
  s.talk_key = base::string_or_none(config, "talk_key");
  // The argument is evaluated before the assignment, so the helper still gets the struct's default
  // as its fallback.
  s.talk_key_wait_ms = talk_key_wait_ms(config, s.talk_key_wait_ms);
  s.output_device = base::trimmed_string_or_none(config, "output_device");
  flag(s.voice_watchdog, "voice_watchdog");
  flag(s.voice_level, "voice_level");
  s.pause_wait = base::string_or_empty(config, "pause_wait");
  // The JSON parser stores whole numbers from 0 up as unsigned, so 7 is taken while -1 and 7.0
  // leave the member empty.
  if (const nlohmann::ordered_json* next = base::find_member(config, "voice_next"); next && next->is_number_unsigned())
    s.voice_next = next->get<std::uint64_t>();
  s.voice_languages = voice_languages(config);
  s.echo_cancel = base::bool_or_none(config, "echo_cancel");
  s.interrupt_sensitivity = sensitivity_word(base::find_member(config, "interrupt_sensitivity"));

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

  // " Zsh " becomes "zsh", so readers can compare these two names without caring for case or
  // spaces.
  s.terminal_shell = base::ascii_lower(base::trim(base::string_view_or_empty(config, "terminal_shell")));
  s.script_shell = base::ascii_lower(base::trim(base::string_view_or_empty(config, "script_shell")));

  flag(s.work_names, "work_names");
  flag(s.github_private_email, "github_private_email");
  flag(s.github_lumo_credit, "github_lumo_credit");
  s.github_login = base::string_or_none(config, "github_login");
  s.github_noreply = base::string_or_none(config, "github_noreply");
  s.branch_prefix_type = base::string_or_empty(config, "branch_prefix_type");
  s.branch_prefix = base::string_or_empty(config, "branch_prefix");
  s.ports_per_workspace = ports_per_workspace(config, s.ports_per_workspace);
  s.progress_per_project = progress_per_project(config, s.progress_per_project);
  s.archive_merged = settings_document(config, "archive_merged");
  s.archive_merged_all = base::bool_or_none(config, "archive_merged_all");
  s.archive_merged_followup = base::bool_or_none(config, "archive_merged_followup");

  s.last_state = records::read_last_state(config);
  flag(s.tasks_hover_focus, "tasks_hover_focus");
  s.screenshot_hotkey = base::string_or_none(config, "screenshot_hotkey");
  s.next_session_hotkey = base::string_or_none(config, "next_session_hotkey");
  s.prev_session_hotkey = base::string_or_none(config, "prev_session_hotkey");
  s.progress_hotkey = base::string_or_none(config, "progress_hotkey");

  s.lumo_account = settings_document(config, "lumo_account");
  s.recent_projects = settings_document(config, "recent_projects");
  s.agent_defaults = settings_document(config, "agent_defaults");
  s.claude_older = settings_document(config, "claude_older");
  s.history_no_ask = settings_document(config, "history_no_ask");
  s.hub_frame = settings_document(config, "hub_frame");
  s.board_size = settings_document(config, "board_size");
  s.board_pos = settings_document(config, "board_pos");
  s.progress_size = settings_document(config, "progress_size");
  s.progress_pos = settings_document(config, "progress_pos");
  s.voice_by_device = settings_document(config, "voice_by_device");
  return s;
}

// Accepts the null pointer that find_member gives for a missing key, so callers need no test of
// their own.
std::optional<std::string> sensitivity_word(const nlohmann::ordered_json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  // The match is exact, without trimming or lowering: "High" gives none.
  if (text == "low" || text == "medium" || text == "high") return text;
  return std::nullopt;
}

records::JsonValue read_settings_document(const DataFolder& data) { return records::JsonValue(data.read_config()); }

}  // namespace lumo::platform
