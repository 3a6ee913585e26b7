// Claude Code's answer to "/usage", a report in words ("Current session: 7% used · Resets 3pm
// (Europe/Berlin)"), read into a Usage: the current session's line is the five-hour window, the
// current week's line of all models the weekly one, and each reset phrase an absolute time,
// kept only when it is plausible.
#pragma once

#include "base/Result.h"
#include "records/Usage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace lumo::harness {

// Local time minus UTC in seconds at a Unix time, in the named zone or (none) the computer's own.
using UtcOffsetAt = std::function<std::int64_t(std::optional<std::string_view> zone, std::int64_t unix_seconds)>;

// The reading (source "refresh", at `now_ms`), or "not logged in" / "Claude Code's answer had no
// plan limits for this login" when no window line is found. A reset phrase that does not read,
// or names a time too far off, leaves its window without a reset time.
Result<records::Usage> parse_claude_usage_text(std::string_view report, std::uint64_t now_ms,
                                               const UtcOffsetAt& offset_at);

}  // namespace lumo::harness
