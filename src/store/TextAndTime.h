// Small text and time helpers of the chat store, called from all over the system.
#pragma once

#include "platform/Forward.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::store {

// Unix milliseconds of an ISO-8601 date and time as the agents write them
// ("2024-01-02T03:04:05.678Z"); nullopt when it does not read. Out-of-range fields carry over
// (February 30 is March 1); before 1970 reads 0; beyond 2^64 - 1 ms saturates.
std::optional<std::uint64_t> parse_iso_datetime_ms(std::string_view text);

// A one-line preview of a message, at most 80 characters: "" when the trimmed text is empty or
// starts with "/", "<" or "["; otherwise its first line, trimmed and cut with an ellipsis.
std::string first_line_preview(std::string_view text);

// The settings member `key` when it is a JSON boolean; `fallback` otherwise (missing, null, the
// text "true", a number, an unreadable settings file).
bool setting_bool(const platform::DataFolder& data, std::string_view key, bool fallback);

}  // namespace lumo::store
