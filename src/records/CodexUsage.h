// Plan usage as Codex reports it in its session files: the "rate_limits" object of a
// "token_count" event, turned into a Usage reading.
#pragma once

#include "records/Usage.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace lumo::records {

// The window of a Usage that a Codex window fills, by its length in minutes: up to a day the
// five-hour window, up to eight days the weekly one, beyond that the month. A length of 0 or
// less (or none given) counts as five hours for the "primary" window and as a week for the
// "secondary" one.
std::optional<Window> Usage::*codex_window_slot(bool primary, std::int64_t minutes);

// The reading of one "rate_limits" object from a session line written at `line_ms` (Unix ms,
// 0 when the line has no time): its "primary" and "secondary" windows placed by their length,
// source "log". Nothing when neither window has a numeric "used_percent".
std::optional<Usage> usage_from_codex_rate_limits(const nlohmann::ordered_json& rate_limits,
                                                  std::uint64_t line_ms);

}  // namespace lumo::records
