// The path sets that showing a workspace in the project's root folder and putting the root back
// ask git for: the files of a commit's tree, the files other commits have that one lacks, the
// files of the work tree that differ from a commit, and the untracked things a checkout of the
// workspace would overwrite. Every list is of repository-relative paths with "/", byte-sorted.
#pragma once

#include "base/Result.h"
#include "workspace/GitRunner.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// The NUL-separated paths git prints for `args`, as a set; git's error text.
Result<std::set<std::string>> git_path_set(const GitRunner& git, const std::filesystem::path& top,
                                           const GitArgv& args);

// Every file of the revision's tree ("ls-tree -r --full-tree").
Result<std::set<std::string>> tree_paths(const GitRunner& git, const std::filesystem::path& top,
                                         std::string_view revision);

// The files that some of `others` have and `base` lacks.
Result<std::vector<std::string>> paths_not_in_commit(const GitRunner& git, const std::filesystem::path& top,
                                                     std::string_view base, const std::vector<std::string>& others);

// Those of `paths` whose work-tree file differs from the revision or that its tree lacks.
Result<std::set<std::string>> paths_differing_from(const GitRunner& git, const std::filesystem::path& top,
                                                   const std::set<std::string>& paths, std::string_view revision);

// What a checkout of `snapshot` in the clean root would overwrite although git doesn't track it
// there: a file, a link or a folder with entries where the snapshot adds a file, or a file or link
// where it needs a folder (the nearest such ancestor is named).
Result<std::vector<std::string>> root_paths_in_the_way(const GitRunner& git, const std::filesystem::path& top,
                                                       std::string_view snapshot);

}  // namespace lumo::workspace
