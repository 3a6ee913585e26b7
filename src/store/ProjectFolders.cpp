/*
 * Reads the recent-projects list, from raw JSON or from the settings record, through one shared
 * parser, so both give the same projects. That list, cut down to the folders that exist, gives the
 * known projects. A folder is then matched against such a list by path containment, the deepest
 * project winning. Settings are read anew on each call for the known folders.
 */
#include "store/ProjectFolders.h"

#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/PathText.h"
#include "platform/Settings.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string_view>

namespace lumo::store {

namespace {

std::vector<RecentProject> recent_projects_of_list(const nlohmann::ordered_json* list) {
  std::vector<RecentProject> projects;
  if (!list || !list->is_array()) return projects;
  // These views point into the strings of `list`, which must stay unchanged while the loop runs.
  std::set<std::string_view> listed;
  for (const auto& item : *list) {
    const std::string* folder = base::string_member(item, "folder");
    // A folder listed twice (the file is the user's to edit) is one project, at its first place.
    if (!folder || !listed.insert(*folder).second) continue;
    const std::string* name = base::string_member(item, "name");
    projects.push_back({*folder, name ? std::optional<std::string>(*name) : std::nullopt});
  }
  return projects;
}

}  // namespace

std::vector<RecentProject> recent_projects(const nlohmann::ordered_json& config) {
  return recent_projects_of_list(base::find_member(config, "recent_projects"));
}

std::vector<RecentProject> recent_projects(const platform::Settings& settings) {
  return recent_projects_of_list(&settings.recent_projects.get());
}

std::optional<std::pair<std::string, std::string>> recent_project_entry(const nlohmann::ordered_json& item) {
  const std::string* folder = base::string_member(item, "folder");
  if (!folder) return std::nullopt;
  if (const std::string* name = base::string_member(item, "name")) return std::pair{*name, *folder};
  // Trailing separators go first, or the last component would be empty: "/home/me/app/" gives
  // "app". The returned folder keeps its text as listed.
  std::string_view path = *folder;
  while (path.size() > 1 && (path.ends_with('/') || path.ends_with('\\'))) path.remove_suffix(1);
  const std::size_t slash = path.find_last_of("/\\");
  // "C:\" is trimmed to "C:", which has no separator left and so gets here whole; the check below
  // empties it.
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A drive or file-system root has no last component.
  if (last.ends_with(':') || last == "/" || last == "\\") last = {};
  return std::pair{std::string(last), *folder};
}

std::vector<std::string> known_project_folders(const platform::DataFolder& data) {
  std::vector<std::string> folders;
  for (RecentProject& project : recent_projects(platform::read_settings(data))) {
    // With an error code the check doesn't throw: a folder that can't be examined counts as
    // missing, and the rest are still listed.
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
    // One character always stays, so the root "/" doesn't shrink to an empty text.
    while (trimmed.size() > 1 && trimmed.ends_with('/'))
      trimmed.remove_suffix(1);
    if (!platform::path_is_within(path, trimmed)) continue;
    // For "/w/app/src", both "/w" and "/w/app" contain the folder, and the longer "/w/app" wins
    // whatever their order. With ">=" the later of two equally long ones replaces the earlier.
    if (!best || project.size() >= best->size()) best = project;
  }
  return best;
}

}  // namespace lumo::store
