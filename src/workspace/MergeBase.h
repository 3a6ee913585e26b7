// Where a workspace's branch left its base: the commit the Changes view, the settings check and
// the turn diffs compare against.
#pragma once

#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <optional>
#include <string>

namespace lumo::workspace {

// None for the root workspace. Otherwise, among the merge bases of HEAD with "origin/<base
// branch>" and with the base branch itself, and the recorded base commit when it still resolves,
// the newest: the one every other candidate is an ancestor of (the first candidate when they
// diverge). None when no candidate resolves. Git runs in the workspace's folder.
std::optional<std::string> workspace_merge_base(const GitRunner& git, const records::Workspace& workspace);

}  // namespace lumo::workspace
