/*
 * Counts a turn's changed files in loosely typed JSON entries, passing over those that do not fit,
 * and finds the first path unfit for a plain list.
 */
#include "records/SnapshotLists.h"

#include <nlohmann/json.hpp>

namespace lumo::records {

std::size_t count_turn_files(const std::vector<nlohmann::ordered_json>& entries, std::uint64_t turn) {
  std::size_t count = 0;
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    auto kind = entry.find("kind");
    // The type is tested before get_ref, which throws when the value is not a string.
    if (kind == entry.end() || !kind->is_string() || kind->get_ref<const std::string&>() != "files") continue;
    // A float 1.0 is no turn number, and neither is a negative integer.
    auto n = entry.find("n");
    if (n == entry.end() || !n->is_number_integer()) continue;
    // The library keeps signed and unsigned integers apart. Without the test for negatives, -1
    // would turn into the largest 64-bit number and could equal a turn.
    if (n->is_number_unsigned()
            ? n->get<std::uint64_t>() != turn
            : n->get<std::int64_t>() < 0 || static_cast<std::uint64_t>(n->get<std::int64_t>()) != turn)
      continue;
    auto files = entry.find("files");
    // Several entries of one turn add up: arrays of 3 and 2 give 5, and a file listed in both
    // counts twice.
    if (files != entry.end() && files->is_array()) count += files->size();
  }
  return count;
}

std::optional<std::size_t> find_path_needing_quotes(std::span<const std::string> paths) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& path = paths[i];
    if (path.starts_with('"') || path.find('\n') != std::string::npos) return i;
  }
  return std::nullopt;
}

}  // namespace lumo::records
