// Where a repository's shared parts live: a linked worktree's own git folder holds its HEAD and
// index, while its objects, refs, "info" and settings are in the common git folder that its
// "commondir" file names.
#pragma once

#include <filesystem>
#include <optional>

namespace lumo::workspace {

// The common git folder of a git folder: the one its "commondir" file names (relative to the
// git folder, or absolute), or the folder itself when it has none (a repository's own ".git").
std::filesystem::path common_git_dir(const std::filesystem::path& git_dir);

// The git folder of a work tree's top folder, read from the folder itself without git: its ".git"
// folder, or the folder its ".git" file names ("gitdir: <path>", as a linked worktree's does,
// relative to the top or absolute). None when ".git" is neither, or names nothing.
std::optional<std::filesystem::path> top_git_dir(const std::filesystem::path& top);

}  // namespace lumo::workspace
