#include "base/JsonLines.h"

#include <nlohmann/json.hpp>

namespace lumo::base {

std::vector<nlohmann::ordered_json> parse_jsonl_values(std::string_view text) {
  std::vector<nlohmann::ordered_json> values;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto value = nlohmann::ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) values.push_back(std::move(value));
  }
  return values;
}

}  // namespace lumo::base
