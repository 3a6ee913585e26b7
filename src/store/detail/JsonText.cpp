/*
 * Reads members out of parsed JSON and turns raw text into values, reporting what is absent or
 * malformed as a null result and not as an exception. Text flows from parse_json_lines, which cuts
 * it at line feeds, into parse_json_line, which trims, repairs and parses one line.
 */
#include "store/detail/JsonText.h"

#include "base/JsonWriter.h"
#include "base/Text.h"

#include <nlohmann/json.hpp>

namespace lumo::store::detail {

const std::string* string_member(const nlohmann::ordered_json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return nullptr;
  // The pointer refers into `value` and dangles once that is destroyed or the member is replaced.
  return &it->get_ref<const std::string&>();
}

std::optional<std::uint64_t> unsigned_member(const nlohmann::ordered_json& value, std::string_view name) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(name);
  if (it == value.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A value built in memory may hold a non-negative integer as a signed one.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::string compact_json(const nlohmann::ordered_json& value) {
  base::JsonWriter writer(base::JsonStyle::Compact);
  writer.value(value);
  return writer.take();
}

std::optional<nlohmann::ordered_json> parse_json_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (base::is_blank(line)) return std::nullopt;
  // Declared out here because `line` may become a view of it, so it must live until the parse is
  // over.
  std::string repaired;
  if (!base::is_valid_utf8(line)) {
    repaired = base::to_valid_utf8(line);
    line = repaired;
  }
  // With exceptions off, a syntax error gives a discarded value, tested below.
  auto value = nlohmann::ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::vector<nlohmann::ordered_json> parse_json_lines(std::string_view bytes) {
  std::vector<nlohmann::ordered_json> values;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    // Without a line feed `end` is npos and substr takes the whole rest. "1\nx\n2" yields 1 and 2:
    // the bad line is skipped and the walk goes on.
    if (auto value = parse_json_line(bytes.substr(0, end))) values.push_back(std::move(*value));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return values;
}

}  // namespace lumo::store::detail
