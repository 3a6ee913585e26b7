// The rows of a project's agent chat list (the sessions the agents keep in their own histories,
// beside the project's chats, for import) and of its workspace list, and the chats an import gave
// back. Reading the agents' histories and sorting the rows is the commands' part.
#pragma once

#include "platform/Forward.h"
#include "records/Workspace.h"
#include "store/SessionImport.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {

// One row per agent session, in the given order, the first of repeated ids only and none for an
// empty id: {"id", "harness", "title" (the linked chat's when it has one), "updated",
// "msg_count", "workspace" (the name of the worktree the session ran in, "new chat" while that
// one waits to be named, null for the project folder or an unknown one), "state" ("deleted",
// "in_lumo" when a chat has it as its id or agent session id, else "new")}.
nlohmann::ordered_json agent_chat_rows(const platform::DataFolder& data, std::string_view folder,
                                       const std::vector<AgentChat>& sessions);

// After an import: the ids of the project's chats, in the store's order, whose id or agent
// session id is one of `requested`.
std::vector<std::string> imported_chat_ids(const platform::DataFolder& data, std::string_view folder,
                                           const std::vector<std::string>& requested);

// The workspace's record as a row; without a "git_status" it gets the placeholder {"exists":
// whether its folder is there, "changed": 0, "pending": 0, "ahead": 0, "branch": its branch}.
nlohmann::ordered_json workspace_row(const records::Workspace& workspace);
nlohmann::ordered_json workspace_rows(const std::vector<records::Workspace>& workspaces);

}  // namespace lumo::store
