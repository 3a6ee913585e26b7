// Where a workspace's branch left its base: the commit that the Changes view, the status summary
// and the previews compare against.
#pragma once

#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <optional>
#include <string>

namespace lumo::workspace {

// None for the root workspace. Otherwise the newest of the merge bases of HEAD with
// "origin/<base_branch>" and with "<base_branch>", and of the recorded `base_commit` when it
// names a commit: the candidate that the others are ancestors of (when they don't line up, the
// first that no later candidate descends from). None when no candidate resolves. Never fails.
std::optional<std::string> workspace_merge_base(const GitRunner& git, const records::Workspace& workspace);

// The merge base, or "HEAD" when there is none.
std::string workspace_base_revision(const GitRunner& git, const records::Workspace& workspace);

}  // namespace lumo::workspace
