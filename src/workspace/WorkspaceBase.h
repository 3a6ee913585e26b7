// Where a workspace's branch left its base: the commit that the Changes view, the status summary
// and the previews compare against, and the base of the workspace's own commits that a rewrite of
// their authors starts from.
#pragma once

#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::workspace {

// None for the root workspace. Otherwise the newest of the merge bases of HEAD with
// "origin/<base_branch>" and with "<base_branch>", and of the recorded `base_commit` (as its full
// commit id) when it names a commit: each later candidate replaces the one kept when the kept one
// is its ancestor. None when no candidate resolves. Never fails.
std::optional<std::string> workspace_merge_base(const GitRunner& git, const records::Workspace& workspace);

// The merge base, or "HEAD" when there is none.
std::string workspace_base_revision(const GitRunner& git, const records::Workspace& workspace);

// The base of the workspace's own commits: the newest merge base of HEAD with
// "origin/<branch>", "origin/<base_branch>" and `base_branch`; else workspace_merge_base.
std::optional<std::string> workspace_rewrite_base(const GitRunner& git, const records::Workspace& workspace);

// Whether `revision` names an object in the folder's repository ("rev-parse --verify"); false for
// an empty text.
bool revision_resolves(const GitRunner& git, const std::filesystem::path& folder, std::string_view revision);

// Whether the folder's HEAD is the commit `revision` names; false when git can't name either.
bool head_at(const GitRunner& git, const std::filesystem::path& folder, std::string_view revision);

// Whether `ancestor` is an ancestor of `of` (or the same commit): "merge-base --is-ancestor". False
// when git fails for any reason.
bool is_ancestor(const GitRunner& git, const std::filesystem::path& folder, std::string_view ancestor,
                 std::string_view of);

}  // namespace lumo::workspace
