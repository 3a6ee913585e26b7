/*
 * Decides how much of a changed setting is recorded: nothing, its key alone, or its key and value.
 * The key is checked first, then the value's type, and a text passes only under a listed key. A
 * new setting with a text value is therefore reported by key alone until it is listed.
 */
#include "backend/SettingsAnalytics.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <span>
#include <string>

namespace lumo::backend {

namespace {

using Json = nlohmann::ordered_json;

// Identities, times, the onboarding's progress and analytics' own switch (which records
// "analytics_on" and "analytics_off" instead).
constexpr std::array<std::string_view, 12> kNeverReported = {
    "install_at",      "onboarded",         "onboarding_step",      "whatsnew_seen",
    "recent_projects", "last_state",        "install_id",           "login_item_offered",
    "lumo_account",    "analytics_version", "analytics_agents_day", "analytics",
};

// The settings whose text values are one of a few fixed words.
constexpr std::array<std::string_view, 11> kFixedChoices = {
    "notch_shape",          "default_agent", "interrupt_sensitivity",
    "api_fallback",         "chat_titles",   "prompt_outline",
    "progress_per_project", "chat_width",    "branch_prefix_type",
    "pause_wait",           "step_style",
};

// Counted in bytes, not characters: a text of 32 bytes is reported, one of 33 leaves only the key.
constexpr std::size_t kMaxChoiceBytes = 32;

bool is_listed(std::span<const std::string_view> keys, std::string_view key) {
  return std::ranges::find(keys, key) != keys.end();
}

}  // namespace

std::optional<Json> track_setting_changed(std::string_view key, const Json& value) {
  if (key.starts_with("ui_") || is_listed(kNeverReported, key)) return std::nullopt;
  Json props{{"key", std::string(key)}};
  // Booleans and numbers pass for unlisted keys too, as they can't hold free text; null, arrays
  // and objects leave the key alone.
  if (value.is_boolean() || value.is_number())
    props["value"] = value;
  else if (value.is_string() && is_listed(kFixedChoices, key) &&
           value.get_ref<const std::string&>().size() <= kMaxChoiceBytes)
    props["value"] = value;
  return props;
}

}  // namespace lumo::backend
