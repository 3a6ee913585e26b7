// Looking at and removing the entries of a folder, without following symbolic links unless a
// name says so, and placing a second name for a file.
#pragma once

#include "base/Result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumo::platform {

enum class EntryKind {
  File,    // a regular file
  Folder,  // a real folder
  Link,    // a symbolic link, whatever it points to
  Other,   // a device, a socket, a pipe
};

// The entry itself, not what a link points to. Missing: a NotFound error.
Result<EntryKind> entry_kind(const std::filesystem::path& path);
// True when the path names anything, a broken link included.
bool path_exists(const std::filesystem::path& path);
// True when the path names something once links are followed (a broken link: false).
bool exists_following_links(const std::filesystem::path& path);
// True when the path, links followed, is a folder; false when it is not or cannot be read.
bool is_folder_following_links(const std::filesystem::path& path);

// The names in a folder ("." and ".." left out), in the order the system gives them.
Result<std::vector<std::string>> list_folder(const std::filesystem::path& folder);

// Deletes a file or a link (never what the link points to).
Result<void> remove_file(const std::filesystem::path& path);
// Removes a folder that is empty.
Result<void> remove_empty_folder(const std::filesystem::path& path);
// Removes a folder with everything in it; links inside are removed, never followed.
Result<void> remove_tree(const std::filesystem::path& path);

// Gives the file `from` the second name `to` (a hard link), or copies it where a link can't be
// made (another volume, a file system without links). An existing `to` is an error.
Result<void> link_or_copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lumo::platform
