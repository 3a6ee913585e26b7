// Reading the application's update download: a gzip'd tar archive, read in memory with bounds on
// what it may unpack to.
#pragma once

#include "base/Result.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace lumo::platform {

// What a download may unpack to at most: far above the program and its shell library.
inline constexpr std::size_t kMaxUnpackedUpdateBytes = std::size_t{1} << 30;

// The regular files of a gzip'd tar archive by their names ("./" in front dropped); folders,
// links and extended headers are passed over. Fails on a damaged or cut-short archive, on more
// than `limit` bytes unpacked, and on a name given twice.
Result<std::map<std::string, std::string>> read_tar_gz(std::string_view bytes,
                                                       std::size_t limit = kMaxUnpackedUpdateBytes);

}  // namespace lumo::platform
