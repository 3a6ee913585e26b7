// The replies of `claude_turn` and `setup_status`, and the pure step of a chat turn's end that
// takes the spoken lines held back during the turn out of its event buffer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumo::records {

// The outcome of one Claude Code turn run in a folder.
struct ClaudeTurnResult {
  std::optional<std::string> session_id;  // null when the turn had no session
  std::string result;
  bool is_error = false;

  bool operator==(const ClaudeTurnResult&) const = default;
};

std::string claude_turn_response(const ClaudeTurnResult& result);

// The state of a chat workspace's set-up (copying project files, the set-up script).
struct SetupStatus {
  std::string state = "none";  // "running", "ok", "failed"; "none" for the empty status
  std::vector<std::string> output;
  std::optional<std::int32_t> code;   // the script's exit code
  std::optional<std::uint64_t> secs;  // whole seconds, once it ended
  std::optional<std::string> label;   // left out when absent

  bool operator==(const SetupStatus&) const = default;
};

std::string write_setup_status_json(const SetupStatus& status);

// The reply for a chat: the set-up table's entry as it stands, or the empty status when there
// is no entry or the set-up failed and the user chose to go on without it. The table belongs
// to the workspace code; its entry comes in as plain values.
SetupStatus setup_status_of(std::optional<SetupStatus> entry, bool went_on_after_failure);

// The transcript entries of the spoken-line events, in order; `event_to_json` gives an entry
// for a spoken-line event and nothing for any other, which is skipped.
template <class Event, class EventToJson>
std::vector<nlohmann::ordered_json> said_events_to_entries(const std::vector<Event>& events,
                                                           EventToJson&& event_to_json) {
  std::vector<nlohmann::ordered_json> entries;
  for (const Event& event : events)
    if (auto entry = event_to_json(event)) entries.push_back(std::move(*entry));
  return entries;
}

// At the end of a turn, under the event buffer's lock: takes every event out of `buffer`, puts
// back the ones that are not spoken lines (in their order), and gives the spoken lines'
// transcript entries. The caller detaches the turn handle first, marks the buffer closed, and
// after releasing the lock appends the entries to the chat's transcript (each failure ignored)
// and flushes the chat's pending spoken lines.
template <class Event, class IsSpokenLine, class EventToJson>
std::vector<nlohmann::ordered_json> take_said_entries(std::vector<Event>& buffer,
                                                      IsSpokenLine&& is_spoken_line,
                                                      EventToJson&& event_to_json) {
  std::vector<Event> events = std::move(buffer);
  buffer.clear();
  std::vector<Event> said;
  for (Event& event : events) {
    if (is_spoken_line(event))
      said.push_back(std::move(event));
    else
      buffer.push_back(std::move(event));
  }
  return said_events_to_entries(said, event_to_json);
}

}  // namespace lumo::records
