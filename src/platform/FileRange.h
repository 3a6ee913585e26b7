// Reading a file that grows while it is read: what the open file is (its size and generation)
// and exact byte ranges of it, so readers seek to the part they need instead of reading it all.
#pragma once

#include "base/Result.h"
#include "platform/FileAccess.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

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

// Open files kept for a reader that comes back to one file after every line it gains (a chat's
// transcript followed by a live turn's view), so that each look saves the open and its close.
// Each look goes to the disk by the name first, and a kept file is used again only while the
// name still names it (its device and inode, which no other file can take while it is held
// open): a file replaced, removed or made anew under the name is noticed at once. At most a few
// files are kept; a name that no longer opens lets its file go. Safe from any thread.
class KeptFiles {
 public:
  struct Look {
    std::shared_ptr<const File> file;
    OpenFileInfo info;
  };

  // The file `path` names now, open for reading, with its size and generation as this look found
  // them; fails as open_read_info_retry does.
  Result<Look> look(const std::string& path, Clock& clock);

 private:
  struct Kept {
    std::shared_ptr<const File> file;
    std::uint32_t device_major = 0;
    std::uint32_t device_minor = 0;
    std::uint64_t inode = 0;
  };

  std::mutex m_mutex;
  std::unordered_map<std::string, Kept> m_kept;
};

// Exactly the bytes [from, to) of the open file; fewer when the file ends before `to` (so a
// `to` of the largest value reads to the end).
Result<std::string> read_file_range(const File& file, std::uint64_t from, std::uint64_t to);

}  // namespace lumo::platform
