// The snapshot code's own caches beside a repository's index (the Seen file, the kept index's
// state): replaced whole through a temporary file and a rename, not flushed to the disk. A cache
// lost or left stale by a crash only costs the next snapshot a full pass.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumo::snapshot::detail {

// Replaces `target` with `text`; on any failure the target keeps what it had.
void write_cache_file(const std::filesystem::path& target, const std::string& text);
// The cache's bytes; none when it is missing or can't be read.
std::optional<std::string> read_cache_file(const std::filesystem::path& path);

}  // namespace lumo::snapshot::detail
