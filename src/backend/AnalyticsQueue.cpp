#include "backend/AnalyticsQueue.h"

#include "backend/detail/AnalyticsCatalog.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace lumo::backend {

namespace {

using Json = nlohmann::ordered_json;

// The longest text a property keeps, in characters.
constexpr std::size_t kMaxText = 80;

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
  if (!enabled()) {
    // Switched off: a leftover queue goes unsent.
    std::lock_guard lock(m_lock);
    m_events.clear();
    return;
  }
  const std::uint64_t now = m_data.clock().now_unix_ms();
  const auto record = [now](std::string_view event, Json kept) {
    for (auto& [key, value] : kept.items())
      if (value.is_string()) value = std::string(base::first_scalars(value.get_ref<const std::string&>(), kMaxText));
    return AnalyticsEvent{std::string(event), base::compact_json(kept), now};
  };
  detail::CheckedEvent checked = detail::check_event(name, props);
  // What the catalogue did not know is told once a run, before the event that showed it.
  std::vector<AnalyticsEvent> records;
  for (const detail::CatalogMiss& miss : checked.misses) {
    {
      std::lock_guard lock(m_lock);
      if (!m_misses.emplace(miss.event, miss.prop, miss.value).second) continue;
    }
    m_data.log().line(fmt::format("[analytics] catalog miss: event {} prop {} value {}", miss.event, miss.prop,
                                  miss.value));
    Json miss_props = {{"event", analytics_value(miss.event)}};
    if (!miss.prop.empty()) miss_props["prop"] = miss.prop;
    if (!miss.value.empty()) miss_props["value"] = miss.value;
    records.push_back(record("catalog_miss", std::move(miss_props)));
  }
  records.push_back(record(name, std::move(checked.props)));
  std::lock_guard lock(m_lock);
  for (AnalyticsEvent& event : records) {
    if (m_events.size() >= kCapacity) m_events.erase(m_events.begin());
    m_events.push_back(std::move(event));
  }
}

void AnalyticsQueue::track_error(std::string_view area, std::string_view code, bool fatal, const Json& props) {
  const std::string clean_area = analytics_value(area);
  const std::string clean_code = analytics_value(code);
  std::string limit_code = clean_code;
  if (props.is_object()) {
    auto cmd = props.find("cmd");
    if (cmd != props.end() && cmd->is_string()) limit_code += "/" + cmd->get<std::string>();
  }
  const std::uint64_t now = m_data.clock().now_unix_ms();
  std::uint64_t held = 0;
  {
    std::lock_guard lock(m_lock);
    auto [limit, added] = m_error_limits.try_emplace({clean_area, std::move(limit_code)}, ErrorLimit{now, 0});
    if (!added) {
      if (now - limit->second.sent_ms < static_cast<std::uint64_t>(kErrorInterval.count())) {
        ++limit->second.held;
        return;
      }
      held = std::exchange(limit->second.held, 0);
      limit->second.sent_ms = now;
    }
  }
  Json record = {{"area", clean_area}, {"code", clean_code}, {"fatal", fatal}};
  if (props.is_object())
    for (const auto& [key, value] : props.items())
      if (!record.contains(key)) record[key] = value;
  if (held > 0) record["held"] = held;
  track_event("error", record);
}

void AnalyticsQueue::track_stall(std::string_view area, std::string_view what, std::uint64_t after_ms,
                                 const Json& props) {
  Json record = {{"area", analytics_value(area)}, {"what", analytics_value(what)}, {"after_ms", after_ms}};
  if (props.is_object())
    for (const auto& [key, value] : props.items())
      if (!record.contains(key)) record[key] = value;
  track_event("stall", record);
}

void AnalyticsQueue::track_shown(std::string_view what, const Json& props) {
  {
    std::lock_guard lock(m_lock);
    m_shown_ms.insert_or_assign(std::string(what), m_data.clock().now_unix_ms());
  }
  Json record = {{"what", analytics_value(what)}};
  if (props.is_object())
    for (const auto& [key, value] : props.items())
      if (!record.contains(key)) record[key] = value;
  track_event("shown", record);
}

std::optional<double> AnalyticsQueue::seconds_since_shown(std::string_view what) const {
  const std::uint64_t now = m_data.clock().now_unix_ms();
  std::lock_guard lock(m_lock);
  auto shown = m_shown_ms.find(what);
  if (shown == m_shown_ms.end()) return std::nullopt;
  const std::uint64_t tenths = ((now > shown->second ? now - shown->second : 0) + 50) / 100;
  return static_cast<double>(tenths) / 10.0;
}

void AnalyticsQueue::track_action(std::string_view event, std::string_view action, const Json& props) {
  Json record = props.is_object() ? props : Json::object();
  record["action"] = std::string(action);
  track_event(event, record);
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
