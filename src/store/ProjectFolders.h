// Which projects the store knows and which of them a folder belongs to.
#pragma once

#include "platform/Forward.h"
#include "platform/Settings.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::store {

// One item of the "recent_projects" setting.
struct RecentProject {
  std::string folder;
  std::optional<std::string> name;  // when the item has a text "name"

  bool operator==(const RecentProject&) const = default;
};
// The items of the "recent_projects" setting in `config` that have a text "folder", in list
// order, each folder once (its first item); other items, and a setting that is no list, are
// passed over.
std::vector<RecentProject> recent_projects(const nlohmann::ordered_json& config);
// The same of the settings record.
std::vector<RecentProject> recent_projects(const platform::Settings& settings);

// One item of a recent-projects list as (name, folder): its "name" when that is a text, else the
// folder's last component ("" for a root); none when "folder" is not a text.
std::optional<std::pair<std::string, std::string>> recent_project_entry(const nlohmann::ordered_json& item);

// The "folder" texts of the "recent_projects" setting whose folders exist, in list order.
std::vector<std::string> known_project_folders(const platform::DataFolder& data);

// The project among `project_folders` (canonical paths) that holds `folder` (made canonical when
// it can be): the longest one that contains or equals it, the later one of equal length; trailing
// slashes of a project folder are ignored.
std::optional<std::string> match_folder_to_project(const std::vector<std::string>& project_folders,
                                                   std::string_view folder);

}  // namespace lumo::store
