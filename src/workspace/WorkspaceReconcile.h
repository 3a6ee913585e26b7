// At start-up, the workspaces whose making an earlier run left unfinished: records still
// "creating", reserved for a chat or written just before git made the worktree. A worktree git
// finished is kept and its record becomes "active"; a half-made one (still locked while git
// checked it out, or never added) is removed with the branch made for it, and so is the record;
// the chats that pointed at it work in the project folder.
#pragma once

#include "workspace/SetupContext.h"

#include <cstddef>
#include <string_view>

namespace lumo::workspace {

struct ReconcileCount {
  std::size_t finished = 0;
  std::size_t removed = 0;
};

// Settles every "creating" record of the project. Runs before anything of this run can reserve
// or create a workspace: every such record is left from an earlier run. Failures of git are
// logged; a branch that holds commits no other ref has is kept.
ReconcileCount reconcile_reserved_workspaces(const SetupContext& context, std::string_view project_folder);

}  // namespace lumo::workspace
