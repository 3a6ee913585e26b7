// The import flow of the agents' own sessions: the rows of the sessions a project's chats could be
// made from (the agents' histories beside the chats that hold them), and the import of the chosen
// ones through the sessions sync.
#pragma once

#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {
class AgentIndexCache;
class SessionsSync;
}  // namespace lumo::store

namespace lumo::harness {

// The project's Claude Code sessions, then the other agents' sessions of its folders, as rows
// (store::agent_chat_rows: each id once, the first found stays), newest "updated" first; a row
// whose "updated" is not a non-negative integer counts as 0, and equal times keep their order.
// Missing or unreadable stores give fewer rows, never an error.
nlohmann::ordered_json importable_agent_chats(const platform::DataFolder& data, store::AgentIndexCache& index,
                                              std::string_view folder);

// Takes the ids off the project's deleted list (so the sync no longer skips them), syncs the
// project's chats with every agent's history, and gives the ids of the chats that hold one of the
// ids (as chat id or agent session id), newest first.
std::vector<std::string> import_agent_chats(const platform::DataFolder& data, store::SessionsSync& sync,
                                            std::string_view folder, const std::vector<std::string>& ids);

}  // namespace lumo::harness
