// The snapshot code's own caches beside a repository's index (the Seen file, the kept index's
// state): replaced whole through a temporary file and a rename, not flushed to the disk. A cache
// lost or left stale by a crash only costs the next snapshot a full pass.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumo::snapshot::detail {

// Replaces `target` with `text`; on any failure the target keeps what it had.
void write_cache_file(const std::filesystem::path& target, const std::string& text);
// The cache's bytes; none when it is missing or can't be read.
std::optional<std::string> read_cache_file(const std::filesystem::path& path);
// The cache as a JSON object whose "v" is `version`; none when it is missing, unreadable, not such
// an object, or of another version.
std::optional<nlohmann::ordered_json> read_cache_object(const std::filesystem::path& path, std::uint64_t version);

}  // namespace lumo::snapshot::detail
