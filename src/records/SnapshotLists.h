// Two list operations of the snapshot and undo code: counting the files a turn changed, and
// finding a path that git cannot take in a plain path list.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumo::records {

// The sum of the "files" array lengths of the objects whose "kind" is "files" and whose "n" is the
// integer `turn` (1.0 and "1" are not 1); a missing or non-array "files" adds nothing.
std::size_t count_turn_files(const std::vector<nlohmann::ordered_json>& entries, std::uint64_t turn);

// The index of the first path holding a line feed or beginning with a double quote; such a path
// needs the caller's other handling. Empty paths never match.
std::optional<std::size_t> find_path_needing_quotes(std::span<const std::string> paths);

}  // namespace lumo::records
