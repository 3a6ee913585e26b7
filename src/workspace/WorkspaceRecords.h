// A project's workspace records as the workspace operations see them: loaded and listed from the
// store, each brought in line with git on the way (an archive that finished in git but not in the
// record is finished in the record). Saving, removal, pinning and the stored status stay with the
// store (store/WorkspaceStore.h).
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// Repairs an active worktree record whose archive finished in git but not in the record: when
// its folder has lost its ".git" entry and the project's "refs/lumo-archive/<name>" holds a
// commit made at or after the record's `updated`, the record becomes "archived" with that ref
// and is saved (`updated` kept), with a log line. Root records and records in any other state
// come back as they are, and so does every record when git can't answer.
records::Workspace reconcile_loaded_workspace(const GitRunner& git, const platform::DataFolder& data,
                                              records::Workspace workspace);

// The record "<id>.json", repaired as above; nullopt when it is missing or doesn't read, or when
// `id` is no valid id.
std::optional<records::Workspace> load_workspace(const GitRunner& git, const platform::DataFolder& data,
                                                 std::string_view project_folder, std::string_view id);
// The same in a project already looked up.
std::optional<records::Workspace> load_workspace(const GitRunner& git, const platform::ProjectDir& project,
                                                 std::string_view id);

// load_workspace for the commands: "no such workspace" (not found) when it gives none.
Result<records::Workspace> find_workspace(const GitRunner& git, const platform::DataFolder& data,
                                          std::string_view project_folder, std::string_view id);

// The refusal of an archive or removal of a workspace whose worktree is still being made ("creating"):
// "<name> is still being made: try again once it's ready".
std::string being_made_refusal(const records::Workspace& workspace);

// Every readable record of the project, each repaired as above, newest `updated` first (equal
// times keep the folder's order).
std::vector<records::Workspace> list_workspaces(const GitRunner& git, const platform::DataFolder& data,
                                                std::string_view project_folder);

}  // namespace lumo::workspace
