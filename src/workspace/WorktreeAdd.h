// Adding a worktree as git means its outcome. Git makes a new branch before it looks at the
// folder, so a refused add can leave a branch behind; and it runs the repository's post-checkout
// hook once the checkout is done, whose failure fails the add with the worktree kept (a hook's
// failure "does not warrant worktree deletion", in git's words).
#pragma once

#include "base/Result.h"
#include "workspace/GitRunner.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumo::workspace {

// Runs `add` (a "worktree add" of `folder`) in `top`. When git reports a failure and yet made the
// worktree at `folder` (which wasn't there before), only its post-checkout hook failed: the
// worktree is the one asked for, and git's words go to the runner's log. A worktree git left
// unchecked-out (worktree_checked_out) was cut short, git ended part way: the add fails, and the
// worktree is removed unless Lumo quits (the next start then settles it). Any other failure
// deletes `new_branch` again when the run made it, and gives git's message. The adds of one
// repository run one at a time.
Result<void> add_worktree_as_git_leaves_it(const GitRunner& git, const std::filesystem::path& top,
                                           const std::filesystem::path& folder, const GitArgv& add,
                                           std::optional<std::string_view> new_branch);

// Whether git finished the checkout of the linked worktree whose top folder is `folder`: git
// locks a worktree it adds ("initializing") and writes its index once the checkout is done, then
// lifts the lock before the post-checkout hook runs. Read from the folder, without git.
bool worktree_checked_out(const std::filesystem::path& folder);

// Makes the empty ".context" folder every workspace's worktree has (when it is made, and when it
// comes back from the archive); a failure is of no consequence.
void make_context_folder(const std::filesystem::path& directory);

}  // namespace lumo::workspace
