#include "store/WorkspaceStore.h"

#include "base/Ids.h"
#include "base/LogFailure.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "store/ChatFolders.h"
#include "store/detail/RecordFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <system_error>

namespace lumo::store {

using records::Workspace;

namespace {

// A workspace id names a file of the folder, so it must be one plain name.
std::optional<std::filesystem::path> record_path(const platform::ProjectDir& project, std::string_view id) {
  if (!base::is_valid_chat_id(id)) return std::nullopt;
  auto dir = workspaces_dir(project);
  if (!dir) return std::nullopt;
  return *dir / (std::string(id) + ".json");
}

// The same, the project looked up only for a valid id.
std::optional<std::filesystem::path> record_path(const platform::DataFolder& data,
                                                 std::string_view project_folder, std::string_view id) {
  const auto project = chat_project(data, project_folder, id);
  return project ? record_path(*project, id) : std::nullopt;
}

std::optional<Workspace> read_record(const platform::DataFolder& data, const std::filesystem::path& file) {
  return detail::read_record_file(file, records::parse_workspace_json, data.clock());
}

// Replaces `file` with the record; a failure keeps the old file.
Result<void> write_record(const platform::DataFolder& data, const std::filesystem::path& file,
                          const Workspace& workspace) {
  return platform::write_file_atomic(file, records::workspace_json_pretty(workspace),
                                     platform::WriteAccess::Private, platform::Durability::Synced,
                                     data.clock(), data.log());
}

// Writes the record to `file` when there is one; a failure keeps the old file and is logged.
void write_workspace_record(const platform::DataFolder& data,
                            const std::optional<std::filesystem::path>& file, const Workspace& workspace) {
  if (!file) return;
  base::log_failure(data.log(), "saving a workspace record", write_record(data, *file, workspace));
}

// The same for a caller that must not go on without the record: the failure is given.
Result<void> write_workspace_record_checked(const platform::DataFolder& data,
                                            const std::optional<std::filesystem::path>& file,
                                            const Workspace& workspace) {
  if (!file) return Error("The workspace's record has no folder to go to: " + workspace.name);
  if (auto written = write_record(data, *file, workspace); !written)
    return Error("The workspace's record could not be saved: " + written.error().message(),
                 written.error().kind());
  return {};
}

}  // namespace

std::optional<std::filesystem::path> workspaces_dir(const platform::DataFolder& data,
                                                    std::string_view project_folder) {
  auto project = data.resolve_project(project_folder);
  if (!project) return std::nullopt;
  return workspaces_dir(*project);
}

std::optional<std::filesystem::path> workspaces_dir(const platform::ProjectDir& project) {
  auto dir = project.path() / "workspaces";
  if (!platform::create_dirs(dir)) return std::nullopt;
  return dir;
}

std::optional<Workspace> load_workspace(const platform::DataFolder& data, std::string_view project_folder,
                                        std::string_view id) {
  auto file = record_path(data, project_folder, id);
  if (!file) return std::nullopt;
  return read_record(data, *file);
}

std::optional<Workspace> load_workspace(const platform::ProjectDir& project, std::string_view id) {
  auto file = record_path(project, id);
  if (!file) return std::nullopt;
  return read_record(project.data(), *file);
}

std::vector<Workspace> list_workspaces(const platform::DataFolder& data, std::string_view project_folder) {
  auto project = data.resolve_project(project_folder);
  if (!project) return {};
  return list_workspaces(*project);
}

std::vector<Workspace> list_workspaces(const platform::ProjectDir& project) {
  const platform::DataFolder& data = project.data();
  std::vector<Workspace> list;
  auto dir = workspaces_dir(project);
  if (!dir) return list;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Only a record in the file its id names counts: a copy kept under another name (a backup made
    // by hand, or a save's hidden temporary holding the whole record before it takes the file's
    // place) would list the workspace twice, and as one that can't be loaded, archived nor deleted
    // by its id, so it came back after every removal.
    auto workspace = read_record(data, it->path());
    if (workspace && it->path().filename() == workspace->id + ".json") list.push_back(std::move(*workspace));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const Workspace& a, const Workspace& b) { return a.updated > b.updated; });
  return list;
}

void save_workspace(const platform::DataFolder& data, const Workspace& workspace) {
  write_workspace_record(data, record_path(data, workspace.folder, workspace.id), workspace);
}

Result<void> save_workspace_checked(const platform::DataFolder& data, const Workspace& workspace) {
  return write_workspace_record_checked(data, record_path(data, workspace.folder, workspace.id), workspace);
}

Result<void> save_workspace_checked(const platform::ProjectDir& project, const Workspace& workspace) {
  if (workspace.folder != project.folder()) return save_workspace_checked(project.data(), workspace);
  return write_workspace_record_checked(project.data(), record_path(project, workspace.id), workspace);
}

void save_workspace(const platform::ProjectDir& project, const Workspace& workspace) {
  // A record of another project goes to its own folder.
  if (workspace.folder != project.folder()) return save_workspace(project.data(), workspace);
  write_workspace_record(project.data(), record_path(project, workspace.id), workspace);
}

void remove_workspace_record(const platform::DataFolder& data, std::string_view project_folder,
                             std::string_view id) {
  if (auto file = record_path(data, project_folder, id)) platform::remove_file_quietly(*file);
}

bool store_workspace_git_status(const platform::DataFolder& data, std::string_view project_folder,
                                std::string_view id, const records::JsonValue& status) {
  auto workspace = load_workspace(data, project_folder, id);
  if (!workspace) return false;
  // nlohmann::json keeps object members sorted, so converting both sides makes the comparison
  // blind to key order.
  if (workspace->git_status && nlohmann::json(workspace->git_status->get()) == nlohmann::json(status.get()))
    return false;
  workspace->git_status = status;
  save_workspace(data, *workspace);
  return true;
}

Result<Workspace> set_workspace_pinned(const platform::DataFolder& data, std::string_view project_folder,
                                       std::string_view id, std::optional<std::string> place) {
  auto workspace = load_workspace(data, project_folder, id);
  if (!workspace) return Error("no such workspace", base::ErrorKind::NotFound);
  if (place) {
    workspace->pinned = std::move(place);
    workspace->pinned_at = data.clock().now_unix_ms();
  } else {
    workspace->pinned.reset();
    workspace->pinned_at.reset();
  }
  TRY(save_workspace_checked(data, *workspace));
  return std::move(*workspace);
}

}  // namespace lumo::store
