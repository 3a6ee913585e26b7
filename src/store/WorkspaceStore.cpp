#include "store/WorkspaceStore.h"

#include "base/Ids.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace lumo::store {

using records::Workspace;

namespace {

// A workspace id names a file of the folder, so it must be one plain name.
std::optional<std::filesystem::path> record_path(const platform::DataFolder& data,
                                                 std::string_view project_folder, std::string_view id) {
  if (!base::is_valid_chat_id(id)) return std::nullopt;
  auto dir = workspaces_dir(data, project_folder);
  if (!dir) return std::nullopt;
  return *dir / (std::string(id) + ".json");
}

std::optional<Workspace> read_record(const platform::DataFolder& data, const std::filesystem::path& file) {
  auto text = platform::read_file_retry(file, data.clock());
  if (!text) return std::nullopt;
  auto workspace = records::parse_workspace_json(*text);
  if (!workspace) return std::nullopt;
  return std::move(*workspace);
}

}  // namespace

std::optional<std::filesystem::path> workspaces_dir(const platform::DataFolder& data,
                                                    std::string_view project_folder) {
  auto project = data.project_data_dir(project_folder);
  if (!project) return std::nullopt;
  auto dir = *project / "workspaces";
  if (!platform::create_dirs(dir)) return std::nullopt;
  return dir;
}

std::optional<Workspace> load_workspace(const platform::DataFolder& data, std::string_view project_folder,
                                        std::string_view id) {
  auto file = record_path(data, project_folder, id);
  if (!file) return std::nullopt;
  return read_record(data, *file);
}

std::vector<Workspace> list_workspaces(const platform::DataFolder& data, std::string_view project_folder) {
  std::vector<Workspace> list;
  auto dir = workspaces_dir(data, project_folder);
  if (!dir) return list;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Every file holding a readable record counts, whatever its name; lock and temporary files
    // simply don't read.
    if (auto workspace = read_record(data, it->path())) list.push_back(std::move(*workspace));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const Workspace& a, const Workspace& b) { return a.updated > b.updated; });
  return list;
}

void save_workspace(const platform::DataFolder& data, const Workspace& workspace) {
  auto file = record_path(data, workspace.folder, workspace.id);
  if (!file) return;
  (void)platform::write_file_atomic(*file, records::workspace_json_pretty(workspace), data.clock(),
                                    data.log());
}

void remove_workspace_record(const platform::DataFolder& data, std::string_view project_folder,
                             std::string_view id) {
  if (auto file = record_path(data, project_folder, id)) platform::remove_file_quietly(*file);
}

}  // namespace lumo::store
