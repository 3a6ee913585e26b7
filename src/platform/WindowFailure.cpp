/*
 * Spreads one failure over three sinks: the log line and the error-log entry carry the error's
 * text, while the analytics event carries the operation's name alone.
 */
#include "platform/WindowFailure.h"

#include "platform/ErrorLog.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::platform {

void WindowFailures::report_window_open_failed(std::string_view cmd, std::string_view error) {
  m_log.line(fmt::format("[lumo] {}: {}", cmd, error));
  m_analytics.track_error("window", "open_failed", false, nlohmann::ordered_json{{"cmd", cmd}});
  write_error_log(m_home, m_clock, "ui", fmt::format("Couldn't open a window ({}): {}", cmd, error));
}

}  // namespace lumo::platform
