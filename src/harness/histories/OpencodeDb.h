// Reading OpenCode's own SQLite database `opencode.db`: opened read-only, never written, every
// value from outside bound as a parameter.
#pragma once

#include "platform/Forward.h"
#include "store/ChatTasks.h"
#include "store/SessionImport.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace lumo::harness {

// "<home>/.local/share/opencode/opencode.db".
std::filesystem::path opencode_db_path(const std::filesystem::path& home);

// The rows of the session's todo list in the order of their "position", each an object with
// "content", "status", "priority" and "position" as stored. Empty when the database or its todo
// table is missing or the query fails.
std::vector<nlohmann::ordered_json> opencode_todos(const std::filesystem::path& database,
                                                   std::string_view session_id);

// The task lists of OpenCode chats without a "tasks.json" of their own: opencode_todos of the
// database in the user's home folder (none without one). `data` must outlive the source.
store::TodoSource opencode_todo_source(const platform::DataFolder& data);

// OpenCode's top-level sessions (no parent) run in the folder or below it, newest
// "time_updated" first. The folder is compared as its canonical path: a session's directory
// must equal it or continue it with "/", compared exactly (no pattern), so a sibling folder
// whose name merely begins alike, or a folder holding "%" or "_", never matches another.
std::vector<store::AgentChat> opencode_sessions_for_project(const std::filesystem::path& database,
                                                            std::string_view folder);

// One row of the session query ("id", "title", "directory", "model", "time_created",
// "time_updated", "msgs", "first_text") as a session entry; none without a text "id". The title
// is the stored one, unless it is empty or OpenCode's placeholder ("New session ...") and the
// first user text has a preview; else "OpenCode session"; cut to 80 characters.
std::optional<store::AgentChat> opencode_session_entry(const nlohmann::ordered_json& row);

}  // namespace lumo::harness
