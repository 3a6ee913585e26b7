/*
 * Parses the listing in one pass whose only state is the last entry of the list: a "worktree "
 * line appends an entry, and the attribute lines after it fill that entry in.
 */
#include "workspace/detail/WorktreeList.h"

#include "base/Text.h"

namespace lumo::workspace::detail {

std::vector<ListedWorktree> listed_worktrees(std::string_view listing) {
  std::vector<ListedWorktree> list;
  for (std::string_view line : base::split_lines(listing)) {
    if (line.starts_with("worktree ")) {
      list.push_back({.path = std::string(line.substr(9))});
    } else if (list.empty()) {
      continue;
    } else if (line.starts_with("HEAD ")) {
      list.back().head = std::string(line.substr(5));
    } else if (line.starts_with("branch ")) {
      list.back().branch = std::string(line.substr(7));
    } else if (line == "locked" || line.starts_with("locked ")) {
      // The word stands alone or is followed by a reason, which is dropped.
      list.back().locked = true;
    } else if (line == "prunable" || line.starts_with("prunable ")) {
      list.back().prunable = true;
    }
  }
  return list;
}

}  // namespace lumo::workspace::detail
