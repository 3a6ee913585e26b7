#include "workspace/FolderIdle.h"

#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "records/JsonValue.h"
#include "store/ProjectFolders.h"
#include "workspace/ChatNote.h"
#include "workspace/GitRunner.h"
#include "workspace/SnapshotServices.h"
#include "workspace/WorkspaceRecords.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace lumo::workspace {

namespace {

void post_notices(const platform::DataFolder& data, const std::vector<RestoreNotice>& notices,
                  std::optional<std::string_view> project_folder) {
  for (const auto& notice : notices)
    post_chat_note(data, notice.target.get(), project_folder, notice.text);
}

}  // namespace

Result<void> ensure_folder_idle(const RestoreContext& context, const std::filesystem::path& folder,
                                std::optional<std::string_view> project_folder) {
  if (auto git_dir = context.snapshots.git_dir_of(folder)) {
    const bool busy = context.turns.running_turn_matches([&](const std::filesystem::path& turn_folder) {
      return context.snapshots.git_dir_of(turn_folder) == git_dir;
    });
    if (busy) return Error("An agent is working in this folder — wait until it's done.");
  }
  return settle_interrupted_restore(context.data, context.snapshots, folder, project_folder);
}

Result<void> settle_interrupted_restore(const platform::DataFolder& data, SnapshotServices& snapshots,
                                        const std::filesystem::path& folder,
                                        std::optional<std::string_view> project_folder) {
  std::optional<std::filesystem::path> project;
  if (project_folder) project = std::filesystem::path(*project_folder);
  auto notices = TRY(snapshots.recover_restore_journal(folder, project));
  post_notices(data, notices, project_folder);
  return {};
}

void recover_restores_at_start(const platform::DataFolder& data, const GitRunner& git, SnapshotServices& snapshots) {
  std::set<std::string> seen;
  for (const auto& project : store::recent_projects(platform::read_settings(data))) {
    if (!seen.insert(project.folder).second) continue;
    std::vector<std::filesystem::path> folders;
    if (git.git_toplevel(project.folder)) folders.emplace_back(project.folder);
    for (const auto& workspace : list_workspaces(git, data, project.folder))
      if (!workspace.implicit && git.git_toplevel(workspace.directory))
        folders.emplace_back(workspace.directory);
    for (const auto& folder : folders) {
      auto notices = snapshots.recover_restore_journal(folder, std::filesystem::path(project.folder));
      if (notices)
        post_notices(data, *notices, project.folder);
      else
        post_chat_note(data, nlohmann::ordered_json::object(), project.folder, notices.error().message());
    }
  }
}

}  // namespace lumo::workspace
