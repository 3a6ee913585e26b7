/*
 * Writes, attaches and parses the keys of log lines; it keeps no state, so the index is the
 * caller's to count.
 */
#include "platform/VoiceLogKeys.h"

#include "base/JsonTree.h"
#include "base/Text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::platform {

std::string voice_log_line_key(std::string_view day, std::uint64_t index) {
  // Padding keeps one day's keys in text order up to index 99999; 42 becomes "00042".
  return fmt::format("{}:{:05}", day, index);
}

std::optional<KeyedLogEntry> keyed_log_entry(std::string_view day, std::uint64_t index, std::string_view line) {
  auto value = base::parse_json(line);
  if (!value) return std::nullopt;
  if (value->is_null()) value = nlohmann::ordered_json::object();
  if (!value->is_object()) return std::nullopt;
  (*value)["k"] = voice_log_line_key(day, index);
  return KeyedLogEntry{index, records::JsonValue(std::move(*value))};
}

// "2026-01-05:00042" gives index 42, and ":42" gives the same index with an empty day.
std::optional<LineKey> parse_line_key(std::string_view key) {
  std::size_t colon = key.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto index = base::parse_unsigned_decimal(key.substr(colon + 1));
  if (!index) return std::nullopt;
  return LineKey{std::string(key.substr(0, colon)), *index};
}

}  // namespace lumo::platform
