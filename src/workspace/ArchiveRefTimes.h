// The commit time of a workspace's archive ref, as git tells it, remembered while git's files for
// that ref stay as they were: the workspace list, which asks for every workspace whose worktree
// is gone, then starts git once per ref and change rather than at every listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumo::workspace {

class GitRunner;

// The commit time (Unix seconds) of `ref` ("refs/lumo-archive/<name>") in the repository of
// `project_folder`; none when git doesn't give one (no such ref, no repository). Git is asked
// again once the ref's file or the packed refs change; where they can't be found (a folder below
// the work tree's top, a file system that can't tell), at every call. Process-wide, each call
// under the memo's own lock.
std::optional<std::uint64_t> archive_ref_seconds(const GitRunner& git, const std::filesystem::path& project_folder,
                                                 const std::string& ref);

}  // namespace lumo::workspace
