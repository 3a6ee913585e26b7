// What the file system says of one entry, for checks that must trust a file: its identity
// (device and inode), its link count, owner and mode, and the times any change to it moves.
// Read without following a link (the entry itself) or through an open file.
#pragma once

#include "base/Result.h"
#include "platform/FileReading.h"
#include "platform/Forward.h"

#include <cstdint>
#include <filesystem>

namespace lumo::platform {

struct EntryStatus {
  FileKind kind = FileKind::Other;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint32_t mode = 0;  // permission bits (mode & 07777)
  std::uint32_t owner = 0;

  bool operator==(const EntryStatus&) const = default;
  // Owned by the user this process runs as.
  bool owned_by_me() const;
  // Anyone but the owner may write it (group or others have write permission).
  bool writable_by_others() const { return (mode & 022) != 0; }
};

// The entry itself: a symbolic link is described, not followed. NotFound when nothing is there.
Result<EntryStatus> entry_status_no_follow(const std::filesystem::path& path);
// The file that `file` has open.
Result<EntryStatus> entry_status(const File& file);

}  // namespace lumo::platform
