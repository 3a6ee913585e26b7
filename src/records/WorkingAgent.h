// The agents still at work, as the quit check lists them, and what the start-up restore
// brought back of the view; plus the agents' display names that both results and the chat
// export show.
#pragma once

#include "records/WindowPlacement.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lumo::records {

struct Workspace;

// "Claude Code", "Codex", "Antigravity", "OpenCode", "Cursor" or "pi" for the agents that
// parse_harness_id knows ("antigravity" too); any other id unchanged.
std::string agent_display_name(std::string_view harness);

// The label of a running chat: its workspace's name; "new chat" while that workspace still
// waits to be named; the chat's title when the chat works in the root workspace or its
// workspace could not be loaded (nullptr); "New session" when that title is empty.
std::string working_chat_name(const Workspace* workspace, std::string_view title);

// One agent still at work.
struct Working {
  std::string folder;
  std::string sid;
  std::string name;     // working_chat_name
  std::string agent;    // agent_display_name of harness
  std::string harness;  // as stored with the chat

  bool operator==(const Working&) const = default;
};

// The quit check's element of its "agents" array.
nlohmann::ordered_json working_to_value(const Working& working);

// The compact object, or "null" when the restore brought nothing back.
std::string restored_state_json(const std::optional<Restore>& state);

}  // namespace lumo::records
