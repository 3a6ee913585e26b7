// A run's output log as the windows see it: a watcher that sends what the run writes into its
// log as "lumo://run-data" events, and the end of a log for a window that opens later. Both read
// in pages, so a log larger than memory costs no more than a page.
#pragma once

#include "platform/Forward.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace lumo::store {
class EventSink;
}

namespace lumo::platform {
class FolderWatcher;
}

namespace lumo::terminal {

// The most one "lumo://run-data" event carries.
inline constexpr std::size_t kRunDataPageBytes = 524'288;
// The most run_log gives: the end of the log.
inline constexpr std::uint64_t kRunLogTailBytes = 262'144;

// Follows one run's log. Dropping the last reference ends the watching (not from inside a pump).
class RunLogWatcher {
 public:
  // Watches the chat's log and sends at once what it holds past `offset`; `reset` marks the
  // first event as a new beginning of the log. nullopt-like null when the chat has no log path
  // or the system's watcher can't be had: the run then goes on without live output.
  static std::shared_ptr<RunLogWatcher> watch_run_log(const platform::DataFolder& data, store::EventSink& events,
                                                      std::string_view sid, std::uint64_t offset, bool reset);
  ~RunLogWatcher();
  RunLogWatcher(const RunLogWatcher&) = delete;
  RunLogWatcher& operator=(const RunLogWatcher&) = delete;

  // Sends what the log holds past what was sent, in events of at most kRunDataPageBytes, until
  // it has sent everything the log held when the pump began. A log shorter than what was sent
  // (emptied or replaced) is sent again from its first byte, the first event marked "reset".
  // Pumps of one run never overlap. Runs on every change the watcher sees.
  void pump_run_output();
  // The count of log bytes sent so far.
  std::uint64_t offset() const;

  struct State;

 private:
  RunLogWatcher(std::shared_ptr<State> state, std::unique_ptr<platform::FolderWatcher> watcher);

  std::shared_ptr<State> m_state;
  // Goes first, so no pump runs once the state starts going.
  std::unique_ptr<platform::FolderWatcher> m_watcher;
};

// The run_log command: the Base64 (standard, padded) of the last kRunLogTailBytes of the chat's
// log, or all of a shorter one; "" when there is none, the id names no log or it can't be read.
// Only Lumo's own log files are read: never through a link, never anything but a regular file.
std::string run_log(const platform::DataFolder& data, std::string_view sid);

}  // namespace lumo::terminal
