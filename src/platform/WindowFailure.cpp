#include "platform/WindowFailure.h"

#include <fmt/format.h>

namespace lumo::platform {

void report_window_open_failed(base::Logger& log, std::string_view label, std::string_view message) {
  log.line(fmt::format("[lumo] {}: {}", label, message));
}

}  // namespace lumo::platform
