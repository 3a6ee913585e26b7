// Finding a chat by its id alone, among the projects, to name it where only the id is known (the
// voice's tools, the usage summary, the list of what waits on the user).
#pragma once

#include "platform/Forward.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::store {

struct ChatLocation {
  std::string folder;  // empty when no recent project holds the chat
  std::string label;
  bool operator==(const ChatLocation&) const = default;
};

// The first project of the "recent_projects" setting that holds the chat, with the chat's label:
// its workspace's name ("new chat" while the workspace is being named) when it has a workspace
// other than the project's root, else its title, else "New session". Unknown chats give an
// empty folder and the id as label.
ChatLocation recent_projects_chats(const platform::DataFolder& data, std::string_view sid);

// The chat's title as stored, from whichever project holds it; none when no project does.
std::optional<std::string> chat_title_anywhere(const platform::DataFolder& data, std::string_view sid);

}  // namespace lumo::store
