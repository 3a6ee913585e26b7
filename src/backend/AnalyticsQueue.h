// The usage analytics kept on this machine: events and failures are checked against the events'
// catalogue, cleaned and queued in memory, in order, up to a fixed number. Sending them is the sender's business; the one this
// build has sends nothing, so nothing ever leaves the machine. With analytics switched off in the
// settings ("analytics": false) nothing is queued and what was queued is dropped unsent.
#pragma once

#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace lumo::backend {

// One queued event: its name, its properties (a JSON object's compact text) and when it was
// recorded, in Unix milliseconds.
struct AnalyticsEvent {
  std::string name;
  std::string props;
  std::uint64_t at_ms = 0;

  bool operator==(const AnalyticsEvent&) const = default;
};

// Where queued events go. The realisation that talks to Lumo's server comes with the account's
// upload; until then events stay queued.
class AnalyticsSender {
 public:
  virtual ~AnalyticsSender() = default;
  // Takes a batch; false keeps it queued.
  virtual bool send(const std::vector<AnalyticsEvent>& batch) = 0;
};

// Sends nothing and keeps everything queued.
class NoAnalyticsSender final : public AnalyticsSender {
 public:
  bool send(const std::vector<AnalyticsEvent>&) override { return false; }
};

// The value of a property as analytics keep it: 1 to 40 characters of a-z, 0-9, "_" and "-"
// starting with a letter; "other" for anything else.
std::string analytics_value(std::string_view text);

// A chat's model as analytics may carry it: empty for none or a blank one; "custom" for a chat
// on an API-key account, and for an id longer than 48 bytes or with a character outside a-z, 0-9,
// ".", "_", ":", "/", "-", "[" and "]" (a self-hosted model's name may say who runs it); else the
// trimmed id.
std::string analytics_model_label(std::optional<std::string_view> model, bool api_account);

// The fixed code of an error message's class, for error events: "network", "signin", "git",
// "github", "timeout", "not_found", "permission", or "other".
std::string classify_error_code(std::string_view message);

// The analytics area of a front-end command, from its name's prefix ("session_open" gives
// "session"); names under three characters, and names whose prefix does not clean, give "app".
std::string command_area(std::string_view command);

// The properties a window may send: of a JSON object, the keys of 1 to 40 characters of a-z, 0-9
// and "_" starting with a letter whose value is a boolean, a number, a text of 1 to 40 characters
// of a-z, 0-9, "_" and "-" starting with a letter, or a text of at most 20 digits and dots
// starting with a digit. Anything else (and a value that is no object) gives an empty object.
nlohmann::ordered_json clean_window_props(const nlohmann::ordered_json& props);

// Whether `name` is one of the events a window may record (byte for byte).
bool is_window_event(std::string_view name);

class AnalyticsQueue {
 public:
  static constexpr std::size_t kCapacity = 1000;
  static constexpr std::chrono::milliseconds kErrorInterval{60'000};

  // `data` is read for the "analytics" setting on every event; both must outlive the queue.
  AnalyticsQueue(const platform::DataFolder& data, AnalyticsSender& sender);

  // Queues the event with its properties (a JSON object; anything else counts as none) as the
  // catalogue keeps them, each top-level text cut to its first 80 characters; a first miss of the
  // catalogue is logged and queued before it as "catalog_miss". When the queue is full the oldest
  // event goes.
  void track_event(std::string_view name, const nlohmann::ordered_json& props);
  // Queues an "error" event with "area", "code" (both cleaned as analytics values), "fatal" and the
  // extra properties, at most one a minute for each area and code (and the extra "cmd", when there
  // is one); the next one sent carries "held", the number skipped since.
  void track_error(std::string_view area, std::string_view code, bool fatal, const nlohmann::ordered_json& props);
  // Queues a "stall" event: "area" and "what" (cleaned), "after_ms", then the extra properties.
  void track_stall(std::string_view area, std::string_view what, std::uint64_t after_ms,
                   const nlohmann::ordered_json& props);
  // Queues a "shown" event with "what" and the properties, and notes when `what` was shown.
  void track_shown(std::string_view what, const nlohmann::ordered_json& props);
  // Seconds (to a tenth) since `what` was last shown; none when it never was.
  std::optional<double> seconds_since_shown(std::string_view what) const;
  // Queues `event` with the properties and "action" (replaced where it stands, else added last).
  void track_action(std::string_view event, std::string_view action, const nlohmann::ordered_json& props);

  // Hands the queued events to the sender; what it takes leaves the queue.
  void flush();

  // What is queued, oldest first.
  std::vector<AnalyticsEvent> queued() const;

  // Whether analytics run ("analytics" is not false in the settings), read afresh each time: the
  // parts that keep figures only for analytics skip that work while they are off.
  bool enabled() const;

 private:

  const platform::DataFolder& m_data;
  AnalyticsSender& m_sender;
  mutable std::mutex m_lock;
  std::vector<AnalyticsEvent> m_events;
  struct ErrorLimit {
    std::uint64_t sent_ms = 0;
    std::uint64_t held = 0;
  };
  std::map<std::pair<std::string, std::string>, ErrorLimit> m_error_limits;
  std::map<std::string, std::uint64_t, std::less<>> m_shown_ms;
  // The catalogue misses told so far, as (event, property, value).
  std::set<std::tuple<std::string, std::string, std::string>> m_misses;
};

}  // namespace lumo::backend
