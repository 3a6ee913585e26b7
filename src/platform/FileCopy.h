// Copying files and folders into a folder that must not be left: every part of the target's
// path below the folder is walked without following links, so a link planted where a target goes
// (one leading out of the folder, say) is never written through, and a target is replaced by
// renaming a finished copy over it, never by writing into what is there.
#pragma once

#include "base/Result.h"

#include <filesystem>

namespace lumo::platform {

// Copies the file `source` (links followed) to `relative` below `root`, with the source's
// permission bits, making the folders on the way. A file or link already at the target is
// replaced; a folder there, or a part of the way that is a link or no folder, is an error.
// `relative` holds no "..", "." or root part.
Result<void> copy_file_within(const std::filesystem::path& source, const std::filesystem::path& root,
                              const std::filesystem::path& relative);

// Copies the folder `source` with its files and subfolders to `relative` below `root`, merging
// into a folder already there. Links inside are copied as links (never followed); devices,
// sockets and pipes are left out. Stops at the first error, leaving what it had copied.
Result<void> copy_dir_within(const std::filesystem::path& source, const std::filesystem::path& root,
                             const std::filesystem::path& relative);

}  // namespace lumo::platform
