// The GitHub repository ("owner/name") a folder's git remote "origin" points at.
#pragma once

#include "workspace/GitRunner.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumo::workspace {

// The repo of `git remote get-url origin` in the folder when it is a GitHub remote (a remote
// naming an item still gives just its repo); nullopt when git fails or the remote is elsewhere.
std::optional<std::string> github_repo_slug(const GitRunner& git, const std::filesystem::path& folder);

}  // namespace lumo::workspace
