// Files in Lumo's own folders that must be exactly what Lumo made: opened without following a
// link, refused when they are anything but a regular file, and folders that only the user may
// enter, checked before anything is put in them.
#pragma once

#include "base/Result.h"
#include "platform/FileAccess.h"

#include <filesystem>

namespace lumo::platform {

// Creates the folder (0700, missing parents too) when it is missing. An existing one must be a
// real folder, not a link to one, owned by the user this process runs as; it is made 0700.
// Errors (PermissionDenied) name the folder.
Result<void> ensure_own_folder(const std::filesystem::path& folder);

// Opens `path` for writing at its end, created (0600) or emptied first. A link, a folder or
// anything else but a regular file is refused, and nothing is emptied then.
Result<File> open_emptied_for_append(const std::filesystem::path& path);

// Opens an existing regular file for reading, never through a link and never waiting on what
// the path names (a FIFO, a device): anything but a regular file is refused.
Result<File> open_read_no_follow(const std::filesystem::path& path);

}  // namespace lumo::platform
