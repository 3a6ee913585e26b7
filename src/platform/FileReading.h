// Reading parts of files that others keep appending to: the metadata of a path or of an open
// file, and reads at a given position, so a reader can resume behind what it read before.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumo::platform {

enum class FileKind { Regular, Folder, Link, Other };

struct FileMetadata {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  // Last modification, as seconds and nanoseconds since the Unix epoch (negative before it).
  std::int64_t mtime_sec = 0;
  std::uint32_t mtime_nsec = 0;
  // The same number file_identity gives for this file.
  std::uint64_t identity = 0;

  bool operator==(const FileMetadata&) const = default;
};

// The metadata of the path itself: a symbolic link is described, not followed. nullopt when
// the path can't be examined (missing, no access).
std::optional<FileMetadata> file_metadata_no_follow(const std::filesystem::path& path);
// The same with the reason when the path can't be examined (a NotFound error when nothing is
// there), for callers that tell a missing entry from one they may not look at.
Result<FileMetadata> read_metadata_no_follow(const std::filesystem::path& path);
// The metadata of an open file.
std::optional<FileMetadata> file_metadata(const File& file);

// Reads up to `size` bytes at `offset` without moving the file's position; fewer bytes only at
// the end of the file, 0 at or beyond it. An interrupted read is resumed.
Result<std::size_t> read_at(const File& file, std::uint64_t offset, char* buffer, std::size_t size);

}  // namespace lumo::platform
