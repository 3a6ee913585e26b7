// The data folders of projects whose folder name changed when the key came to follow Claude Code's
// rule (paths with characters beyond U+FFFF, keys over 200 characters, paths that are not UTF-8):
// moved once, at start, from the earlier name to the current one, so the project's chats are found.
#pragma once

#include "platform/Forward.h"

#include <cstdint>
#include <string_view>

namespace lumo::store {

enum class EarlierFolderMove : std::uint8_t {
  None,      // no folder under the earlier name, or the name did not change
  Moved,     // the earlier folder now has the current name
  KeptBoth,  // both exist: nothing is overwritten, the earlier one stays where it is
  Failed,    // the move failed; the earlier folder stays where it is
};

// The move for one project folder; every outcome but None is logged.
EarlierFolderMove move_earlier_data_folder(const platform::DataFolder& data, std::string_view project_folder);

// The move for every project of the "recent_projects" setting whose folder exists.
void move_earlier_data_folders(const platform::DataFolder& data);

}  // namespace lumo::store
