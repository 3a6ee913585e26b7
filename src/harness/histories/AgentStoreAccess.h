// What the readers of the agents' own session stores share: the read-only query on an agent's
// SQLite database, the walk that collects session files, and file times. They only read: a
// database is opened read-only, nothing is created or changed, and a failure gives an empty or
// shorter result instead of an error.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumo::harness {

// A value bound to a query's parameter (?1, ?2, ... in order).
using SqlParam = std::variant<std::string, std::int64_t>;

// Runs one query on an agent's database, opened read-only (never created) with a busy timeout
// of 2 seconds, every value from outside bound as a parameter. Each row is an object with one
// member per column, by the column's name, in column order: integers, reals (null when not
// finite), texts (bad UTF-8 replaced by U+FFFD), and null for NULL and blobs. A database that is
// missing, not a database, locked beyond the timeout or without the tables and columns asked for
// gives an empty list; a step that fails ends the rows read so far. A parameter count that does
// not match the query gives an empty list.
std::vector<nlohmann::ordered_json> open_sqlite_readonly(const std::filesystem::path& database, std::string_view sql,
                                                         const std::vector<SqlParam>& params);

// Appends the files with the extension "jsonl" (exactly) under `folder` and up to five levels of
// folders below it, in listing order. `depth` is 0 for the walk's own folder. Unreadable folders
// and entries are passed over; links to folders are not followed.
void collect_session_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& files);

// The file's last-write time in Unix milliseconds; 0 when it can't be read or lies before 1970.
std::uint64_t file_time_ms(const std::filesystem::path& path);

}  // namespace lumo::harness
