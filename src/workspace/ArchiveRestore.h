// Bringing an archived workspace back as it was archived: its worktree added again on its branch
// (whatever was left in the old folder moved aside, never lost), the archive snapshot's files put
// back exactly, and the record active again. The same call repairs an active workspace whose
// folder is no longer a worktree. Putting a commit's files back into a folder is shared with
// forking a workspace.
#pragma once

#include "base/Result.h"
#include "records/Workspace.h"
#include "workspace/FolderIdle.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// The restored record, or the error (require_git's when git can't be found).
Result<records::Workspace> restore_workspace(const RestoreContext& context, std::string_view project_folder,
                                             std::string_view id);

// Whether putting files back also brings the private snapshot index in line with them.
enum class ExactIndex { No, Yes };

// Puts the files of `commit` back into the folder: a snapshot commit exactly under the restore
// journal (line-ending-only differences accepted for `eol_edits`), any other commit through git's
// own restore. The notes for the chat, or the error text.
Result<std::vector<std::string>> put_back_files(const GitRunner& git, SnapshotServices& snapshots,
                                                const std::filesystem::path& folder,
                                                std::string_view commit, const std::set<std::string>& eol_edits,
                                                ExactIndex exact);

}  // namespace lumo::workspace
