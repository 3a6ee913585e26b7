// Reading a file that grows while it is read: what the open file is (its size and generation)
// and exact byte ranges of it, so readers seek to the part they need instead of reading it all.
#pragma once

#include "base/Result.h"
#include "platform/FileAccess.h"

#include <cstdint>
#include <string>

namespace lumo::platform {

struct OpenFileInfo {
  std::uint64_t size = 0;
  // Tells this file from another that later takes its name (a rewrite through a rename): never
  // 0, below 2^53 so that a web page holds it exactly.
  std::uint64_t generation = 0;
};

// Size and generation of the open file, both taken from the same open file.
Result<OpenFileInfo> open_file_info(const File& file);

// A file opened for reading with its size and generation as the open found them.
struct OpenedFile {
  File file;
  OpenFileInfo info;
};
// open_read_retry and open_file_info in one: the look that refuses a folder gives the size and
// generation too, so a reader that opens a growing file after every line makes one call into the
// system fewer. The path is text, so that such a reader need not make a path of it.
Result<OpenedFile> open_read_info_retry(const std::string& path, Clock& clock);

// Exactly the bytes [from, to) of the open file; fewer when the file ends before `to` (so a
// `to` of the largest value reads to the end).
Result<std::string> read_file_range(const File& file, std::uint64_t from, std::uint64_t to);

}  // namespace lumo::platform
