// Reading "worktree list --porcelain": one entry per worktree, in git's order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace::detail {

struct ListedWorktree {
  std::string path;
  std::string head;
  std::string branch;  // "refs/heads/<name>"; empty when detached
  bool locked = false;
  bool prunable = false;
};

// Each "worktree <path>" line starts an entry; the lines after it until the next one describe it
// (lines before the first, and lines of other kinds, are passed over).
std::vector<ListedWorktree> listed_worktrees(std::string_view listing);

}  // namespace lumo::workspace::detail
