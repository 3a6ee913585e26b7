// Reading OpenCode's own SQLite database `opencode.db`: opened read-only, never written, every
// value from outside bound as a parameter.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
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

}  // namespace lumo::harness
