#include "base/JsonLines.h"

#include "base/JsonTree.h"
#include "base/Text.h"

#include <nlohmann/json.hpp>

namespace lumo::base {

std::optional<nlohmann::ordered_json> parse_json_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (is_blank(line)) return std::nullopt;
  std::string repaired;
  if (!is_valid_utf8(line)) {
    repaired = to_valid_utf8(line);
    line = repaired;
  }
  auto value = parse_json(line);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::vector<nlohmann::ordered_json> parse_json_lines(std::string_view text) {
  std::vector<nlohmann::ordered_json> values;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (auto value = parse_json_line(text.substr(0, end))) values.push_back(std::move(*value));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return values;
}

}  // namespace lumo::base
