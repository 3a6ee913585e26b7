#include "store/ChatWorkFolder.h"

#include "store/WorkspaceStore.h"

#include <system_error>

namespace lumo::store {

std::filesystem::path chat_work_folder(const platform::DataFolder& data, std::string_view project_folder,
                                       const records::Session& session) {
  if (session.workspace_id) {
    if (auto workspace = load_workspace(data, project_folder, *session.workspace_id);
        workspace && !workspace->directory.empty()) {
      std::error_code ec;
      if (std::filesystem::is_directory(workspace->directory, ec)) return workspace->directory;
    }
  }
  return std::filesystem::path(project_folder);
}

}  // namespace lumo::store
