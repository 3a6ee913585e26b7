#include "backend/AnalyticsQueue.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace lumo::backend {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 7> kWindowEvents = {
    "hub_view", "ui_error", "ui_shown", "ui_action", "whatsnew_seen", "onboarding_step", "onboarding_permission",
};

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || base::is_ascii_digit(c); }

// 1 to 40 characters of a-z, 0-9 and the extra characters, starting with a letter.
bool is_clean_word(std::string_view text, std::string_view extra) {
  if (text.empty() || text.size() > 40 || !(text.front() >= 'a' && text.front() <= 'z')) return false;
  return std::ranges::all_of(text, [&](char c) { return is_lower_or_digit(c) || extra.find(c) != std::string_view::npos; });
}

// A version-like text: at most 20 digits and dots, starting with a digit.
bool is_number_text(std::string_view text) {
  if (text.empty() || text.size() > 20 || !base::is_ascii_digit(text.front())) return false;
  return std::ranges::all_of(text, [](char c) { return base::is_ascii_digit(c) || c == '.'; });
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::ranges::any_of(needles, [&](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

}  // namespace

std::string analytics_value(std::string_view text) {
  return is_clean_word(text, "_-") ? std::string(text) : std::string("other");
}

std::string analytics_model_label(std::optional<std::string_view> model, bool api_account) {
  const std::string_view id = model ? base::trim(*model) : std::string_view();
  if (id.empty()) return {};
  const bool plain = id.size() <= 48 && std::ranges::all_of(id, [](char c) {
    return is_lower_or_digit(c) || std::string_view("._:/-[]").find(c) != std::string_view::npos;
  });
  return plain && !api_account ? std::string(id) : std::string("custom");
}

std::string classify_error_code(std::string_view message) {
  const std::string text = base::ascii_lower(message);
  if (contains_any(text, {"timed out", "timeout", "time-out"})) return "timeout";
  if (contains_any(text, {"sign in", "signed in", "sign-in", "signin", "log in", "login", "unauthori", "token"}))
    return "signin";
  if (contains_any(text, {"github", "gh auth", "pull request"})) return "github";
  if (contains_any(text, {"git ", "git:", "fatal:", "merge conflict", "not a git repository"})) return "git";
  if (contains_any(text, {"network", "connection", "connect ", "dns", "resolve host", "offline", "unreachable"}))
    return "network";
  if (contains_any(text, {"permission denied", "access denied", "not permitted"})) return "permission";
  if (contains_any(text, {"not found", "no such", "doesn't exist", "does not exist", "is gone"})) return "not_found";
  return "other";
}

std::string command_area(std::string_view command) {
  if (command.size() < 3) return "app";
  const std::string_view prefix = command.substr(0, command.find('_'));
  const std::string area = analytics_value(prefix);
  return area == "other" ? std::string("app") : area;
}

Json clean_window_props(const Json& props) {
  Json clean = Json::object();
  if (!props.is_object()) return clean;
  for (const auto& [key, value] : props.items()) {
    if (!is_clean_word(key, "_")) continue;
    const bool kept = value.is_boolean() || value.is_number() ||
                      (value.is_string() && (is_clean_word(value.get_ref<const std::string&>(), "_-") ||
                                             is_number_text(value.get_ref<const std::string&>())));
    if (kept) clean[key] = value;
  }
  return clean;
}

bool is_window_event(std::string_view name) { return std::ranges::find(kWindowEvents, name) != kWindowEvents.end(); }

AnalyticsQueue::AnalyticsQueue(const platform::DataFolder& data, AnalyticsSender& sender)
    : m_data(data), m_sender(sender) {}

bool AnalyticsQueue::enabled() const { return platform::setting_bool(m_data, "analytics", true); }

void AnalyticsQueue::track_event(std::string_view name, const Json& props) {
  const bool on = enabled();
  std::lock_guard lock(m_lock);
  if (!on) {
    // Switched off: a leftover queue goes unsent.
    m_events.clear();
    return;
  }
  if (m_events.size() >= kCapacity) m_events.erase(m_events.begin());
  m_events.push_back(AnalyticsEvent{std::string(name), base::compact_json(props.is_object() ? props : Json::object()),
                                    m_data.clock().now_unix_ms()});
}

void AnalyticsQueue::track_error(std::string_view area, std::string_view code, bool fatal, const Json& props) {
  const std::uint64_t now = m_data.clock().now_unix_ms();
  {
    std::lock_guard lock(m_lock);
    auto key = std::make_pair(std::string(area), std::string(code));
    auto last = m_last_error_ms.find(key);
    if (last != m_last_error_ms.end() && now - last->second < static_cast<std::uint64_t>(kErrorInterval.count())) return;
    m_last_error_ms[std::move(key)] = now;
  }
  Json record = {{"area", area}, {"code", code}, {"fatal", fatal}};
  if (props.is_object())
    for (const auto& [key, value] : props.items())
      if (!record.contains(key)) record[key] = value;
  track_event("error", record);
}

void AnalyticsQueue::flush() {
  std::lock_guard lock(m_lock);
  if (m_events.empty()) return;
  if (m_sender.send(m_events)) m_events.clear();
}

std::vector<AnalyticsEvent> AnalyticsQueue::queued() const {
  std::lock_guard lock(m_lock);
  return m_events;
}

}  // namespace lumo::backend
