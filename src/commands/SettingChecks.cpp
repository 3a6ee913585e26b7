#include "commands/SettingChecks.h"

#include "records/HarnessId.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

struct OnOff {};
struct Text {};
struct TextList {};
struct AgentId {};
struct AgentDefaults {};
// Up to five choices; the first `count` are used.
struct OneOf {
  std::array<std::string_view, 5> choice_list;
  std::size_t count;

  std::span<const std::string_view> choices() const { return std::span(choice_list).first(count); }
};
struct WholeNumber {
  std::int64_t low;
  std::int64_t high;
};

using Rule = std::variant<OnOff, Text, TextList, AgentId, AgentDefaults, OneOf, WholeNumber>;

struct KeyRule {
  std::string_view key;
  Rule rule;
};

// The settings the settings pages, the notch and the review window write.
const std::array kKeyRules = {
    // General
    KeyRule{"analytics", OnOff{}},
    KeyRule{"api_fallback", OneOf{{"ask", "auto", "never"}, 3}},
    KeyRule{"auto_continue_limit", OnOff{}},
    KeyRule{"agents_auto_update", OnOff{}},
    KeyRule{"default_agent", AgentId{}},
    KeyRule{"confirm_close_running", OnOff{}},
    KeyRule{"notify_waiting", OnOff{}},
    KeyRule{"read_new_projects", OnOff{}},
    KeyRule{"remove_empty_chats", OnOff{}},
    KeyRule{"show_all_steps", OnOff{}},
    KeyRule{"chat_width", OneOf{{"comfortable", "wide", "full"}, 3}},
    KeyRule{"step_style", OneOf{{"spacious", "compact", "indented", "timeline", "quiet"}, 5}},
    KeyRule{"chat_titles", OnOff{}},
    KeyRule{"prompt_outline", WholeNumber{3, 50}},
    KeyRule{"notch_shape", OneOf{{"notch", "line", "handle"}, 3}},
    KeyRule{"notch_line_color", OneOf{{"auto", "light", "dark"}, 3}},
    KeyRule{"notch_hide", OnOff{}},
    KeyRule{"loops", OnOff{}},
    KeyRule{"chains", OnOff{}},
    KeyRule{"speech_optimizer", OnOff{}},
    KeyRule{"agent_chrome", OnOff{}},
    // Shortcuts
    KeyRule{"screenshot_all_displays", OnOff{}},
    // Voice
    KeyRule{"output_device", Text{}},
    KeyRule{"output_device_name", Text{}},
    KeyRule{"voice_languages", TextList{}},
    KeyRule{"pause_wait", OneOf{{"quick", "normal", "patient"}, 3}},
    KeyRule{"voice_level", OnOff{}},
    KeyRule{"fn_key", OnOff{}},
    KeyRule{"talk_key", Text{}},
    KeyRule{"talk_key_wait_ms", WholeNumber{200, 2000}},
    KeyRule{"review_before_send", OnOff{}},
    KeyRule{"process_transcript", OnOff{}},
    KeyRule{"vocab_lookup", OnOff{}},
    KeyRule{"notch_show_lumo", OnOff{}},
    KeyRule{"notch_show_you", OnOff{}},
    KeyRule{"voice_mega", OnOff{}},
    KeyRule{"voice_send_check", OnOff{}},
    KeyRule{"voice_watchdog", OnOff{}},
    // Agents and GitHub
    KeyRule{"agent_defaults", AgentDefaults{}},
    KeyRule{"github_private_email", OnOff{}},
    KeyRule{"github_lumo_credit", OnOff{}},
    // Workspaces
    KeyRule{"branch_prefix_type", OneOf{{"lumo", "github", "custom", "none"}, 4}},
    KeyRule{"branch_prefix", Text{}},
    KeyRule{"work_names", OnOff{}},
    KeyRule{"ports_per_workspace", WholeNumber{1, 100}},
    KeyRule{"terminal_shell", OneOf{{"powershell", "bash", "cmd"}, 3}},
    KeyRule{"script_shell", OneOf{{"bash", "powershell", "cmd"}, 3}},
};

bool is_whole_number(const Json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  return std::isfinite(number) && std::floor(number) == number;
}

bool whole_number_within(const Json& value, const WholeNumber& range) {
  if (!is_whole_number(value)) return false;
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(range.high) &&
           value.get<std::uint64_t>() >= static_cast<std::uint64_t>(range.low);
  const double number = value.get<double>();
  return number >= static_cast<double>(range.low) && number <= static_cast<double>(range.high);
}

bool is_agent_id(const Json& value) {
  return value.is_string() && records::harness_id_from_text(value.get_ref<const std::string&>()).has_value();
}

// Every entry an agent's id with its model and effort as texts ("" for the agent's default).
bool is_agent_defaults(const Json& value) {
  if (!value.is_object()) return false;
  for (const auto& [agent, choice] : value.items()) {
    if (!records::harness_id_from_text(agent)) return false;
    if (!choice.is_object()) return false;
    for (const char* part : {"model", "effort"})
      if (auto found = choice.find(part); found != choice.end() && !found->is_string()) return false;
  }
  return true;
}

std::string agent_id_list() {
  std::string list;
  for (records::HarnessId id : records::kHarnessIds) {
    if (!list.empty()) list += ", ";
    list += records::harness_id_text(id);
  }
  return list;
}

// The refusal for a value the rule does not take, or nothing.
std::optional<std::string> refusal(std::string_view key, const Rule& rule, const Json& value) {
  struct Check {
    std::string_view key;
    const Json& value;
    std::optional<std::string> operator()(OnOff) const {
      if (value.is_boolean()) return std::nullopt;
      return fmt::format("The setting {} must be true or false.", key);
    }
    std::optional<std::string> operator()(Text) const {
      if (value.is_string()) return std::nullopt;
      return fmt::format("The setting {} must be a text.", key);
    }
    std::optional<std::string> operator()(TextList) const {
      if (value.is_array() && std::ranges::all_of(value, [](const Json& item) { return item.is_string(); }))
        return std::nullopt;
      return fmt::format("The setting {} must be a list of texts.", key);
    }
    std::optional<std::string> operator()(AgentId) const {
      if (is_agent_id(value)) return std::nullopt;
      return fmt::format("The setting {} must be one of {}.", key, agent_id_list());
    }
    std::optional<std::string> operator()(AgentDefaults) const {
      if (is_agent_defaults(value)) return std::nullopt;
      return fmt::format("The setting {} must give each agent's model and effort as texts.", key);
    }
    std::optional<std::string> operator()(const OneOf& rule) const {
      if (value.is_string() &&
          std::ranges::find(rule.choices(), value.get_ref<const std::string&>()) != rule.choices().end())
        return std::nullopt;
      return fmt::format("The setting {} must be one of {}.", key, fmt::join(rule.choices(), ", "));
    }
    std::optional<std::string> operator()(const WholeNumber& rule) const {
      if (whole_number_within(value, rule)) return std::nullopt;
      return fmt::format("The setting {} must be a whole number from {} to {}.", key, rule.low, rule.high);
    }
  };
  return std::visit(Check{key, value}, rule);
}

}  // namespace

Result<void> check_setting_value(std::string_view key, const Json& value) {
  const auto found = std::ranges::find(kKeyRules, key, &KeyRule::key);
  if (found == kKeyRules.end()) return {};
  if (auto refused = refusal(key, found->rule, value)) return Error(std::move(*refused));
  return {};
}

}  // namespace lumo::commands
