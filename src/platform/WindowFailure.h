// How a window operation that nobody waits for reports its failure: a log line, an analytics
// error and an error-log entry, all naming the operation.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/Analytics.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumo::platform {

class WindowFailures {
 public:
  // `home` holds the data folder whose error log gets the entries (none: no entries).
  WindowFailures(base::Logger& log, base::Clock& clock, std::optional<std::filesystem::path> home,
                 Analytics& analytics)
      : m_log(log), m_clock(clock), m_home(std::move(home)), m_analytics(analytics) {}

  // Writes "[lumo] <cmd>: <error>", records the analytics error "window" / "open_failed" (not
  // fatal, {"cmd": cmd}) and adds "Couldn't open a window (<cmd>): <error>" to the error log
  // under "ui".
  void report_window_open_failed(std::string_view cmd, std::string_view error);

 private:
  base::Logger& m_log;
  base::Clock& m_clock;
  std::optional<std::filesystem::path> m_home;
  Analytics& m_analytics;
};

}  // namespace lumo::platform
