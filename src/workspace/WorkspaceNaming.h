// Naming and renaming a workspace and its branch: the one-time naming of a new chat's workspace
// after the chat's work (when the "work_names" setting marked it with `naming`), and the user's
// renames of a workspace and of its branch. None of them moves the worktree folder.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::workspace {

// What the automatic naming did.
struct WorkNaming {
  enum class Outcome {
    Named,  // the workspace got `name`; its branch too unless `branch_kept`
    Kept,   // no usable work name: the place name stays
  };
  Outcome outcome = Outcome::Kept;
  std::string name;
  bool branch_kept = false;

  bool operator==(const WorkNaming&) const = default;
};

// "named", "branch_kept" or "kept", as the callers report the outcome.
std::string_view work_naming_text(const WorkNaming& naming);

// The process's one automatic naming at a time. Held by the application for its whole run.
class WorkspaceNamer {
 public:
  // Names the workspace after `text` (a name proposed for the chat, or the work name of its first
  // words), once: nullopt when there is no such record, it is the root, or it isn't waiting to be
  // named. Otherwise `naming` is cleared and the record saved, whatever the outcome. The first of
  // the work name and its forms "-2" to "-9" that no workspace of any project uses and whose
  // branch is free is taken; a branch already published (pushed, or on origin) keeps its name,
  // as does one git refuses to rename. A rename of the workspace or its branch made while the
  // names are looked at wins: the naming then gives way (nullopt) and changes nothing.
  std::optional<WorkNaming> name_workspace_branch(const GitRunner& git, const platform::DataFolder& data,
                                                  std::string_view project_folder, std::string_view id,
                                                  std::optional<std::string_view> text);

 private:
  std::mutex m_lock;
};

// The user's rename of a workspace (not of its branch or folder): the typed name normalised and
// saved, `naming` cleared. Errors: "no such workspace", "the root workspace keeps its name", the
// name rule's message, and "another workspace is already called "<name>"" for a name any
// workspace of any project has. The same name (in any case) changes nothing.
Result<records::Workspace> rename_workspace(const GitRunner& git, const platform::DataFolder& data,
                                            std::string_view project_folder, std::string_view id,
                                            std::string_view typed);

// The user's rename of a workspace's branch: the typed text made a branch name (with the
// record's prefix unless it holds a "/"), checked by git and renamed with "git branch -m" in the
// workspace's folder; `naming` cleared. Errors: "no such workspace", "the root workspace has no
// Lumo branch to rename", "branch name is empty", the check's message, and git's own message
// (a branch of that name exists, ...), each leaving branch and record unchanged.
Result<records::Workspace> rename_workspace_branch(const GitRunner& git, const platform::DataFolder& data,
                                                   std::string_view project_folder, std::string_view id,
                                                   std::string_view typed);

}  // namespace lumo::workspace
