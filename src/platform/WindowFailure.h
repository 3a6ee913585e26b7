// How a window operation that nobody waits for reports its failure.
#pragma once

#include "base/Log.h"

#include <string_view>

namespace lumo::platform {

// Writes "[lumo] <label>: <message>". (The error log and analytics entries join it when those
// subsystems exist.)
void report_window_open_failed(base::Logger& log, std::string_view label, std::string_view message);

}  // namespace lumo::platform
