#include "store/ChatLocator.h"

#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "store/ChatStore.h"
#include "store/ProjectFolders.h"
#include "store/WorkspaceStore.h"

#include <nlohmann/json.hpp>

namespace lumo::store {

ChatLocation recent_projects_chats(const platform::DataFolder& data, std::string_view sid) {
  for (const RecentProject& project : recent_projects(platform::read_settings(data))) {
    auto chat = load_session(data, project.folder, sid);
    if (!chat) continue;
    if (chat->workspace_id) {
      auto workspace = load_workspace(data, project.folder, *chat->workspace_id);
      if (workspace && !workspace->implicit)
        return ChatLocation{project.folder, workspace->naming ? "new chat" : workspace->name};
    }
    return ChatLocation{project.folder, chat->title.empty() ? "New session" : chat->title};
  }
  return ChatLocation{"", std::string(sid)};
}

std::optional<std::string> chat_title_anywhere(const platform::DataFolder& data, std::string_view sid) {
  auto folder = find_session_in_any_project(data, sid);
  if (!folder) return std::nullopt;
  auto chat = load_session(data, *folder, sid);
  if (!chat) return std::nullopt;
  return chat->title;
}

}  // namespace lumo::store
