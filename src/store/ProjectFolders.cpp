#include "store/ProjectFolders.h"

#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/PathText.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumo::store {

std::vector<std::string> known_project_folders(const platform::DataFolder& data) {
  std::vector<std::string> folders;
  const nlohmann::ordered_json config = data.read_config();
  auto recent = config.find("recent_projects");
  if (recent == config.end() || !recent->is_array()) return folders;
  for (const auto& project : *recent) {
    if (!project.is_object()) continue;
    auto folder = project.find("folder");
    if (folder == project.end() || !folder->is_string()) continue;
    const std::string& text = folder->get_ref<const std::string&>();
    std::error_code ec;
    if (std::filesystem::exists(text, ec)) folders.push_back(text);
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
