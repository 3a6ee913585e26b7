// The chat history's commands: `chat_search` (chats and messages of the recent projects, or of
// one, and with `voice` the voice log's entries too) and `chat_export_rows` (one chat's head
// and transcript, for writing it out).
#pragma once

#include "platform/Forward.h"
#include "store/ChatSearch.h"

#include <optional>
#include <string_view>
#include <vector>

namespace lumo::commands {

class CommandRegistry;

void add_chat_search_commands(CommandRegistry& registry);

// The projects to search: the "recent_projects" setting's items that have a text "folder", in
// order, each named by its text "name" (else ""); with `folder` given only that folder, named as
// in that list when it is listed, else by its last path component.
std::vector<store::SearchProject> search_projects(const platform::Settings& settings,
                                                  std::optional<std::string_view> folder);

}  // namespace lumo::commands
