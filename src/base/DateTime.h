// Dates and times written as text: the ISO-8601 timestamps the agents write in their files.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo::base {

// Unix milliseconds of an ISO-8601 date and time as the agents write them
// ("2024-01-02T03:04:05.678Z"); nullopt when it does not read. Out-of-range fields carry over
// (February 30 is March 1); before 1970 reads 0; beyond 2^64 - 1 ms saturates.
std::optional<std::uint64_t> parse_iso_datetime_ms(std::string_view text);

}  // namespace lumo::base
