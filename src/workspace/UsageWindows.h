// Claude Code's plan-usage windows, read from the two places it keeps them: the cached usage in
// its own configuration ("/utilization/<window>": a percentage and an ISO reset time) and the
// rate-limit events it sends while it runs ("/unifiedWindows/<window>": a fraction and a reset
// time in seconds). The usage probe asks for "five_hour" and "seven_day".
#pragma once

#include "records/Usage.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace lumo::workspace {

// None when the window is missing or its `utilization` is no number; `pct` is that number as it
// is; `resets_at` the ISO `resets_at` text (trailing "+00:00" removed) in Unix ms, or none when it
// doesn't read.
std::optional<records::Window> cached_usage_window(const nlohmann::ordered_json& usage,
                                                   std::string_view window);

// None when the window is missing or its `utilization` is no number; `pct` is the fraction as a
// percentage with one decimal (halves away from zero); `resets_at` the whole, non-negative
// `resetsAt` seconds times 1000, or none.
std::optional<records::Window> rate_limit_window(const nlohmann::ordered_json& info, std::string_view window);

}  // namespace lumo::workspace
