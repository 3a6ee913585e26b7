#include "base/JsonLines.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "base/detail/JsonStringBlocks.h"

#include <nlohmann/json.hpp>

namespace lumo::base {

namespace {

// The code unit that the escape of a backslash, "u" and four hex digits beginning at byte `at` of
// `text` stands for; none when no such escape begins there.
std::optional<unsigned> escape_unit_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  const int unit = detail::read_hex4(text.data() + at + 2);
  if (unit < 0) return std::nullopt;
  return static_cast<unsigned>(unit);
}

bool is_high_surrogate(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// `line` with each surrogate escape that is not one half of a pair written as U+FFFD's escape;
// none when it has none. JavaScript's JSON.stringify writes a string cut between the halves of a
// pair so (a tool's output or a title shortened by code units), and the line would be lost whole:
// for an agent's final result, the turn would never end.
std::optional<std::string> lone_surrogates_replaced(std::string_view line) {
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] != '\\') continue;
    const std::optional<unsigned> unit = escape_unit_at(line, at);
    if (!unit) {
      ++at;  // the escaped character, which may be a backslash
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const std::optional<unsigned> next = escape_unit_at(line, at + 6);
      if (next && is_low_surrogate(*next)) {
        at += 11;
        continue;
      }
    } else if (!is_low_surrogate(*unit)) {
      at += 5;
      continue;
    }
    out.append(line.substr(copied, at - copied));
    out += "\\ufffd";
    copied = at + 6;
    changed = true;
    at += 5;
  }
  if (!changed) return std::nullopt;
  out.append(line.substr(copied));
  return out;
}

}  // namespace

std::optional<nlohmann::ordered_json> parse_json_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (is_blank(line)) return std::nullopt;
  std::string repaired;
  if (!is_valid_utf8(line)) {
    repaired = to_valid_utf8(line);
    line = repaired;
  }
  auto value = parse_json(line);
  if (!value) {
    const std::optional<std::string> mended = lone_surrogates_replaced(line);
    if (!mended) return std::nullopt;
    value = parse_json(*mended);
    if (!value) return std::nullopt;
  }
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
