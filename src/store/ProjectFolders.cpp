#include "store/ProjectFolders.h"

#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/PathText.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumo::store {

std::vector<RecentProject> recent_projects(const nlohmann::ordered_json& config) {
  std::vector<RecentProject> projects;
  if (!config.is_object()) return projects;
  auto list = config.find("recent_projects");
  if (list == config.end() || !list->is_array()) return projects;
  for (const auto& item : *list) {
    const std::string* folder = base::string_member(item, "folder");
    if (!folder) continue;
    const std::string* name = base::string_member(item, "name");
    projects.push_back({*folder, name ? std::optional<std::string>(*name) : std::nullopt});
  }
  return projects;
}

std::vector<std::string> known_project_folders(const platform::DataFolder& data) {
  std::vector<std::string> folders;
  for (RecentProject& project : recent_projects(data.read_config())) {
    std::error_code ec;
    if (std::filesystem::exists(project.folder, ec)) folders.push_back(std::move(project.folder));
  }
  return folders;
}

std::optional<std::string> match_folder_to_project(const std::vector<std::string>& project_folders,
                                                   std::string_view folder) {
  auto canonical = platform::canonical_path(std::filesystem::path(folder));
  const std::string path = canonical ? canonical->string() : std::string(folder);
  std::optional<std::string> best;
  for (const std::string& project : project_folders) {
    std::string_view trimmed = project;
    while (trimmed.size() > 1 && trimmed.ends_with('/'))
      trimmed.remove_suffix(1);
    if (!platform::path_is_within(path, trimmed)) continue;
    if (!best || project.size() >= best->size()) best = project;
  }
  return best;
}

}  // namespace lumo::store
