/*
 * Reads a file in blocks of 4096 bytes only until its first line feed, so a long session costs no
 * more than its header.
 */
#include "harness/detail/FirstLine.h"

#include "base/JsonTree.h"
#include "base/Text.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace lumo::harness::detail {

namespace {

constexpr std::size_t kLongestHeader = 1024 * 1024;

}  // namespace

std::optional<nlohmann::ordered_json> first_line_json(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  char buffer[4096];
  // The last, short block fails the read but still has a count above 0, so a file without a line
  // feed is taken to its end.
  while (line.size() < kLongestHeader && in.read(buffer, sizeof buffer).gcount() > 0) {
    const std::string_view chunk(buffer, static_cast<std::size_t>(in.gcount()));
    const std::size_t end = chunk.find('\n');
    line.append(chunk.substr(0, end));
    if (end != std::string_view::npos) break;
  }
  if (line.size() > kLongestHeader || !base::is_valid_utf8(line)) return std::nullopt;
  auto value = base::parse_json(line);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace lumo::harness::detail
