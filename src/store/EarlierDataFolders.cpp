/*
 * Renames a project's data folder from the key of an earlier naming rule to the current key. Both
 * keys come from the same canonical path, and the rename happens only when the earlier folder
 * exists and the current name is free. The bulk form applies this to each known project in turn.
 */
#include "store/EarlierDataFolders.h"

#include "base/Log.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/ProjectKey.h"
#include "store/ProjectFolders.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace lumo::store {

EarlierFolderMove move_earlier_data_folder(const platform::DataFolder& data, std::string_view project_folder) {
  auto root = data.root();
  if (!root) return EarlierFolderMove::None;
  auto canonical = platform::canonical_path(std::filesystem::path(project_folder));
  if (!canonical) return EarlierFolderMove::None;
  const std::string current_key = platform::project_data_key(canonical->string());
  const std::string earlier_key = platform::earlier_project_data_key(canonical->string());
  // Without this check, an unchanged name would be found under both keys and reported as two
  // folders.
  if (current_key == earlier_key) return EarlierFolderMove::None;
  const std::filesystem::path projects = *root / "projects";
  const std::filesystem::path earlier = projects / earlier_key;
  const std::filesystem::path current = projects / current_key;
  std::error_code error;
  // The status is that of the entry itself, so a symbolic link under the earlier name is not
  // moved. A missing entry or a failed lookup also ends here, without an exception.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(earlier, error))) return EarlierFolderMove::None;
  // Whatever holds the current name blocks the move, even a plain file or a dangling link.
  if (std::filesystem::exists(std::filesystem::symlink_status(current, error))) {
    data.log().line(fmt::format("[lumo] {} has data folders under its earlier and its current name; kept both, "
                                "using {}",
                                project_folder, current.string()));
    return EarlierFolderMove::KeptBoth;
  }
  // Never over an existing folder, even one made between the check and the move.
  if (auto moved = platform::rename_no_replace(earlier, current); !moved) {
    data.log().line(fmt::format("[lumo] could not move the data folder of {} to its current name: {}", project_folder,
                                moved.error().message()));
    return EarlierFolderMove::Failed;
  }
  data.log().line(fmt::format("[lumo] moved the data folder of {} from {} to {}", project_folder, earlier_key,
                              current_key));
  return EarlierFolderMove::Moved;
}

// Results are dropped, so a project that fails to move does not keep the rest from being tried.
void move_earlier_data_folders(const platform::DataFolder& data) {
  // A folder not moved is moved at the next start.
  for (const std::string& folder : known_project_folders(data)) (void)move_earlier_data_folder(data, folder);
}

}  // namespace lumo::store
