// Forking a workspace at a checkpoint: a new worktree on a new branch, started from the commit the
// checkpoint's snapshot was taken on, with the snapshot's files put back over it, and a new
// workspace record. The source workspace, its branch and its folder are left as they are.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/Workspace.h"
#include "workspace/SnapshotContext.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// Puts the files of a commit back into a folder, under the restore journal when the commit is a
// snapshot; the notes for the chat (files that couldn't be put back exactly, kept copies), or the
// restore's error. `eol_edits` are the paths whose line endings may differ; `exact` also brings
// the private snapshot index in line.
class FilePutBack {
 public:
  virtual ~FilePutBack() = default;
  virtual Result<std::vector<std::string>> put_back_files(const std::filesystem::path& folder,
                                                          std::string_view commit,
                                                          const std::set<std::string>& eol_edits,
                                                          bool exact) = 0;
};

struct ForkContext {
  SnapshotContext snapshot;
  FilePutBack& put_back;
};

struct ForkedWorkspace {
  records::Workspace workspace;
  std::vector<std::string> notes;
};

// Makes the new workspace of the project from the checkpoint's snapshot commit and saves its record
// "active" in the project's data folder, as the caller looked it up.
// Errors: "not a git repository", "not a checkpoint" (no commit id), git's text when the commit is
// missing or has no parent, "<commit> isn't a snapshot Lumo took", the branch prefix's message,
// "no workspaces dir", git's text when the worktree can't be added, "Fork couldn't finish:
// <error>" when the files can't be put back or the record can't be saved. On every error no worktree, branch
// or record is left.
Result<ForkedWorkspace> create_fork_workspace(const ForkContext& context, const platform::ProjectDir& project,
                                              std::string_view checkpoint, const records::Workspace& source);

// The paths the folder's status shows as changed in the work tree only; empty when git fails.
std::set<std::string> modified_paths_of(const GitRunner& git, const std::filesystem::path& folder);

}  // namespace lumo::workspace
