// Dates and times written as text: the ISO-8601 timestamps the agents write in their files, and
// durations told to the user.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::base {

// Unix milliseconds of an ISO-8601 date and time as the agents write them
// ("2024-01-02T03:04:05.678Z"); nullopt when it does not read. Out-of-range fields carry over
// (February 30 is March 1); before 1970 reads 0; beyond 2^64 - 1 ms saturates.
std::optional<std::uint64_t> parse_iso_datetime_ms(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date. Out-of-range months and days carry over
// (day 31 of a 30-day month is the first of the next); 128 bits hold every result of these types.
__int128 days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

// A time limit as the user reads it: "5 minutes", "1 minute" for whole minutes, else the seconds
// rounded up ("90 seconds", "1 second").
std::string describe_duration(std::chrono::nanoseconds duration);

// A local time (seconds since 1970 in local time) as files saved by the user are named:
// "2026-03-04 09.05.07".
std::string file_time_stamp(std::int64_t local_unix_seconds);

}  // namespace lumo::base
