/*
 * Reads a version text into three numbers, turning unreadable pieces into 0 instead of failing.
 */
#include "harness/registry/VersionText.h"

#include "base/Text.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace lumo::harness {

namespace {

std::uint32_t version_piece(std::string_view piece) {
  // std::from_chars accepts no "+", so one is dropped here; "++1" still reads as 0.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The whole piece must be digits: "3-beta" stops at "-" and counts 0, not 3.
  if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

}  // namespace

VersionTriple parse_version(std::string_view text) {
  std::uint32_t parts[3] = {0, 0, 0};
  std::vector<std::string_view> pieces = base::split(text, '.');
  for (std::size_t i = 0; i < 3 && i < pieces.size(); ++i)
    parts[i] = version_piece(pieces[i]);
  return {parts[0], parts[1], parts[2]};
}

}  // namespace lumo::harness
