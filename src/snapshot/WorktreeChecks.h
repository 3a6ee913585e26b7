// The last two questions a restore and a comparison ask of the work tree besides the content
// checks of ObjectChecks.h: does a link point where a snapshot's link blob says, and which paths
// does git ignore.
#pragma once

#include "base/Result.h"
#include "snapshot/SnapshotGit.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::snapshot {

// Whether the link at `link` has exactly the target that the blob stores (git keeps a link as its
// target text with "/" between components; a target written with backslashes matches too).
// False for any failure: the blob or the link can't be read, or `link` is no link.
bool link_matches_blob(const GitRunner& git, const std::filesystem::path& folder, std::string_view blob,
                       const std::filesystem::path& link);

// Those of `paths` (repository-relative) that git ignores in the work tree at `top`, asked of one
// git process; none and no process for no paths.
Result<std::set<std::string>> git_ignored_paths(const GitRunner& git, const std::filesystem::path& top,
                                                const std::vector<std::string>& paths);

}  // namespace lumo::snapshot
