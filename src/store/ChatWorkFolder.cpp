/*
 * Finds the folder a chat works in by loading its workspace record and checking the disk at each
 * call. chat_work_folder falls back to the project folder whenever the workspace can't supply one,
 * while chat_turns_folder refuses in the one case where that would touch other work.
 */
#include "store/ChatWorkFolder.h"

#include "platform/ProjectDir.h"
#include "store/WorkspaceStore.h"

#include <optional>
#include <system_error>

namespace lumo::store {

namespace {

// The workspace's folder when the record names one that still exists.
std::optional<std::filesystem::path> existing_work_folder(
    const std::optional<records::Workspace>& workspace) {
  if (!workspace || workspace->directory.empty()) return std::nullopt;
  // With the error code, a path that can't be examined counts as missing instead of throwing; so
  // does a path that names a file.
  std::error_code ec;
  if (!std::filesystem::is_directory(workspace->directory, ec)) return std::nullopt;
  return std::filesystem::path(workspace->directory);
}

}  // namespace

std::filesystem::path chat_work_folder(const platform::DataFolder& data, std::string_view project_folder,
                                       const records::Session& session) {
  if (session.workspace_id)
    if (auto folder = existing_work_folder(load_workspace(data, project_folder, *session.workspace_id)))
      return std::move(*folder);
  return std::filesystem::path(project_folder);
}

std::filesystem::path chat_work_folder(const platform::ProjectDir& project, const records::Session& session) {
  if (session.workspace_id)
    if (auto folder = existing_work_folder(load_workspace(project, *session.workspace_id)))
      return std::move(*folder);
  return std::filesystem::path(project.folder());
}

Result<std::filesystem::path> chat_turns_folder(const platform::DataFolder& data,
                                                std::string_view project_folder,
                                                const records::Session& session) {
  if (!session.workspace_id) return std::filesystem::path(project_folder);
  const std::optional<records::Workspace> workspace =
      load_workspace(data, project_folder, *session.workspace_id);
  // The folder on disk is tried before the record's other fields, so a workspace whose folder
  // exists is used whatever its state says.
  if (auto folder = existing_work_folder(workspace)) return std::move(*folder);
  // A record that can't be loaded or an implicit workspace still gets the project folder; only a
  // loaded, non-implicit one without its folder reaches the error.
  if (!workspace || workspace->implicit) return std::filesystem::path(project_folder);
  return Error(
      "This chat's workspace folder is gone (archived or removed) — restore the workspace to undo, redo or "
      "revert its turns.");
}

// Goes by the recorded state alone: a folder deleted from outside, or a missing record, gives
// false.
bool in_archived_workspace(const platform::ProjectDir& project, const records::Session& session) {
  if (!session.workspace_id) return false;
  const std::optional<records::Workspace> workspace = load_workspace(project, *session.workspace_id);
  return workspace && workspace->state == "archived";
}

}  // namespace lumo::store
