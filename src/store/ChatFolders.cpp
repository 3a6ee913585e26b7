#include "store/ChatFolders.h"

#include "base/Ids.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"

namespace lumo::store {

std::optional<std::filesystem::path> sessions_dir(const platform::DataFolder& data,
                                                  std::string_view project_folder) {
  auto project = data.project_data_dir(project_folder);
  if (!project) return std::nullopt;
  auto folder = *project / "sessions";
  if (!platform::create_dirs(folder)) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> session_dir(const platform::DataFolder& data,
                                                 std::string_view project_folder, std::string_view sid) {
  auto folder = chat_folder_path(data, project_folder, sid);
  if (!folder || !platform::create_dirs(*folder)) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> chat_folder_path(const platform::DataFolder& data,
                                                      std::string_view project_folder, std::string_view sid) {
  // Checked before anything is resolved or created: the id becomes a folder name.
  if (!base::is_valid_chat_id(sid)) return std::nullopt;
  auto sessions = sessions_dir(data, project_folder);
  if (!sessions) return std::nullopt;
  return *sessions / sid;
}

}  // namespace lumo::store
