// One read-only query on an agent's own SQLite database (OpenCode's, Codex's state, Antigravity's
// summaries): opened read-only without creating a missing file, values from outside bound as
// parameters, rows as JSON objects keyed by column name. It never fails: anything that goes wrong
// gives no rows, or the rows read before it went wrong.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumo::harness {

using SqlValue = std::variant<std::string, std::int64_t>;

// A database another process holds locked is waited for up to 2 seconds. A statement whose
// parameter count differs from `params` gives no rows. Columns: integers and texts as they are
// (invalid UTF-8 replaced), finite reals as numbers, anything else null.
std::vector<nlohmann::ordered_json> open_sqlite_readonly(const std::filesystem::path& database, std::string_view sql,
                                                         const std::vector<SqlValue>& params);

}  // namespace lumo::harness
