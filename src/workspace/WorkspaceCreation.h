// Making a chat's workspace: a git worktree of the project on a new branch, in a folder of its own
// under the worktrees root. A new chat reserves its workspace at once (a "creating" record, no git
// change) and has the worktree made later on a background thread; a caller that can wait makes
// one in a single call, from the default branch, a chosen branch or commit, or a pull request.
//
// A start text is a value, never an option: one beginning with "-" is refused, "pr:" takes only
// digits, and git reads it after "--end-of-options". A pull request's branch is someone else's
// code: a workspace made from one runs the project folder's set-up script, never one its branch
// carries. A script that came with the project runs only once the user agreed to it.
#pragma once

#include "base/Result.h"
#include "records/Workspace.h"
#include "workspace/SetupContext.h"
#include "workspace/SetupRun.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumo::workspace {

class SetupTable;

// Whether "refs/remotes/origin/<branch>" names a commit in the repository of `top`.
bool remote_branch_exists(const GitRunner& git, const std::filesystem::path& top, std::string_view branch);

// Reserves a new workspace of the project: a free name, its branch and folder, the default branch
// as its base, saved as "creating". No git command changes anything and no folder is made for it.
// Errors: require_git's message, "not a git repository", the branch prefix's message, "no
// workspaces dir".
Result<records::Workspace> reserve_workspace(const SetupContext& context, std::string_view project_folder);

// Makes the worktree of a reserved workspace: fetches origin quietly (when there is a remote; a
// fetch that fails or waits more than a few seconds is given up),
// labels the chat's set-up "Making the workspace…", adds the worktree on the record's branch and
// folder from "origin/<base>" (or <base> without it), and saves the record "active" with its base
// commit; changes saved to the record meanwhile (a new name) are kept. A failed worktree add
// leaves the record "creating" and no branch behind. Errors: "not a git repository", "no such
// workspace", git's message.
Result<records::Workspace> finish_pending_workspace(const SetupContext& context, SetupTable& table,
                                                    std::string_view project_folder,
                                                    std::string_view workspace_id, std::string_view sid);

// Removes the "creating" record of a workspace whose making failed, unless the failed add left
// its worktree's folder or its branch, or git can't tell (a quit ended git part way, and ends the
// gits that would take them away too): that record is then the next start's to settle
// (reconcile_reserved_workspaces).
void remove_unmade_workspace_record(const SetupContext& context, const records::Workspace& workspace);

enum class RunSetup { No, Yes };

struct CreateWorkspace {
  std::optional<std::string_view> sid;    // the chat the workspace is for, when it has one
  std::optional<std::string_view> start;  // empty or none: the default branch
  RunSetup run_setup = RunSetup::No;
  // How the project's set-up script is found and run, with RunSetup::Yes.
  SetupRunOptions setup;
  // Who asks the user before the project's set-up script runs the first time (or changed); none:
  // such a script doesn't run.
  SetupApp* app = nullptr;
};

// Makes a workspace in one call and saves it "active". The start text, trimmed: none or empty for
// the default branch ("origin/<default>" when that exists); "pr:<number>" for the pull request
// fetched from origin ("pr-<number>" its base branch); anything else a branch on origin, else a
// local branch or commit. With RunSetup::Yes the project's include files are copied in and the
// project's set-up script (of the project folder, whatever the start) runs to its end once the
// user agreed to it; neither can fail the creation. A failure leaves no record, no worktree and
// no branch. Errors: require_git's message, "not a git repository", the start text's refusal,
// "invalid chat id", the branch prefix's message, "no workspaces dir", "branch <text> not found
// on origin or locally", git's message.
Result<records::Workspace> create_workspace(const SetupContext& context, std::string_view project_folder,
                                            const CreateWorkspace& request);

}  // namespace lumo::workspace
