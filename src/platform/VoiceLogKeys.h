// Line keys of the voice log: each line of a day file ("<day>.jsonl") is named "<day>:<index>",
// the index counted from 0 over every line of the file (blank and unreadable ones too) and written
// with at least five digits. The front end pages through the log with these keys as cursors.
#pragma once

#include "records/JsonValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {

struct KeyedLogEntry {
  std::uint64_t index = 0;
  records::JsonValue value;  // the line's object with "k" set to its key
};

// "2026-01-05:00042".
std::string voice_log_line_key(std::string_view day, std::uint64_t index);

// The entry of one line of a day file; the reader calls it for each line in turn, the index
// growing by one for every line. Nothing for a line that is not JSON, or whose value has no place
// for "k" (neither an object nor null); a null becomes an object holding only "k", and an
// existing "k" is replaced.
std::optional<KeyedLogEntry> keyed_log_entry(std::string_view day, std::uint64_t index, std::string_view line);

struct LineKey {
  std::string day;
  std::uint64_t index = 0;

  bool operator==(const LineKey&) const = default;
};

// The day (anything before the first ":", possibly empty) and the index (an unsigned decimal of
// 64 bits with an optional "+", nothing else) of a key; nothing when the key has no ":" or its
// index doesn't read.
std::optional<LineKey> parse_line_key(std::string_view key);

}  // namespace lumo::platform
