// A project's workspace records: one file "<id>.json" per workspace in the project's workspaces
// folder, replaced whole on every save. There is no index; the folder's files are the list.
//
// These are the records as stored. The repair of a record whose worktree vanished after its
// archive needs git, so it lives above the store: workspace/WorkspaceRecords.h loads and lists
// with it.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/JsonValue.h"
#include "records/Workspace.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {

// "<project data folder>/workspaces", created with its parents; nullopt when it can't be made.
std::optional<std::filesystem::path> workspaces_dir(const platform::DataFolder& data,
                                                    std::string_view project_folder);
// workspaces_dir, load_workspace and save_workspace (below) of a project already looked up; a
// record whose `folder` is another project's is saved to that project's folder.
std::optional<std::filesystem::path> workspaces_dir(const platform::ProjectDir& project);
std::optional<records::Workspace> load_workspace(const platform::ProjectDir& project, std::string_view id);
void save_workspace(const platform::ProjectDir& project, const records::Workspace& workspace);
Result<void> save_workspace_checked(const platform::ProjectDir& project, const records::Workspace& workspace);

// The record "<id>.json" as stored; nullopt when the folder or file is missing or unreadable, the
// record doesn't read, or `id` is no valid id (it could name another file).
std::optional<records::Workspace> load_workspace(const platform::DataFolder& data,
                                                 std::string_view project_folder, std::string_view id);

// Every readable record of the project as stored, newest `updated` first (equal times keep the
// folder's order); an empty list when the folder is missing.
std::vector<records::Workspace> list_workspaces(const platform::DataFolder& data,
                                                std::string_view project_folder);
std::vector<records::Workspace> list_workspaces(const platform::ProjectDir& project);

// Writes the record to "<id>.json" in the workspaces folder of its own `folder`. A failure keeps
// the old file and is not reported.
void save_workspace(const platform::DataFolder& data, const records::Workspace& workspace);
// The same for a caller that must not go on without the record: a write that fails (a full disk,
// a folder made read-only) is given with its cause, and the old file stays.
Result<void> save_workspace_checked(const platform::DataFolder& data, const records::Workspace& workspace);

// Removes "<id>.json"; a missing file or a failed removal is ignored.
void remove_workspace_record(const platform::DataFolder& data, std::string_view project_folder,
                             std::string_view id);

// Stores a freshly computed status summary: true when the record exists and its `git_status`
// differed (JSON values compared as values, object keys in any order), and was saved. `updated`
// is not changed.
bool store_workspace_git_status(const platform::DataFolder& data, std::string_view project_folder,
                                std::string_view id, const records::JsonValue& status);

// Pins the workspace at `place` ("top" or "project"), stamping `pinned_at` with the current
// time, or unpins it when `place` is nullopt. `updated` is not changed. Error: "no such workspace".
Result<records::Workspace> set_workspace_pinned(const platform::DataFolder& data,
                                                std::string_view project_folder, std::string_view id,
                                                std::optional<std::string> place);

}  // namespace lumo::store
