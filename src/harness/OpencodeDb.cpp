#include "harness/OpencodeDb.h"

#include "base/Text.h"
#include "harness/detail/Sqlite.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <string>

namespace lumo::harness {

using nlohmann::ordered_json;

namespace {

using detail::Database;
using detail::Statement;

// Milliseconds a read waits on a lock before SQLite reports busy, which opencode_todos() turns
// into an empty list.
constexpr int kBusyTimeoutMs = 500;

// Opens the database for reading only; nothing when it is missing or cannot be opened.
Database open_read_only(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  // Read-only, but not immutable: OpenCode writes the database while it is read, and those
  // changes (its write-ahead log among them) must be seen.
  const int rc = sqlite3_open_v2(detail::sqlite_file_uri(path, "ro").c_str(), &raw,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  // Owned before the result code is checked: SQLite usually gives a handle even when opening
  // fails, and it must still be closed.
  Database db(raw);
  if (rc != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  return db;
}

ordered_json column_value(sqlite3_stmt* statement, int column) {
  // SQLite types each value, not the column, so the type is asked for every row. NULL and blobs
  // both become JSON null.
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, so the count belongs to the UTF-8 form. Using
      // the count also keeps text after an embedded zero byte.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      const std::string_view view(text ? text : "",
                                  static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      // nlohmann's dump() throws on invalid UTF-8 by default, so such text is made valid here.
      return base::is_valid_utf8(view) ? std::string(view) : base::to_valid_utf8(view);
    }
    default:
      return nullptr;
  }
}

}  // namespace

std::filesystem::path opencode_db_path(const std::filesystem::path& home) {
  return home / ".local" / "share" / "opencode" / "opencode.db";
}

std::vector<ordered_json> opencode_todos(const std::filesystem::path& database, std::string_view session_id) {
  static constexpr const char* kQuery =
      "SELECT content, status, priority, position FROM todo WHERE session_id = ?1 ORDER BY position";
  // Must match the SELECT's columns in order and number, as the loop below pairs them by index.
  static constexpr const char* kColumns[] = {"content", "status", "priority", "position"};

  Database db = open_read_only(database);
  if (!db) return {};
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), kQuery, -1, &raw, nullptr) != SQLITE_OK) return {};
  Statement statement(raw);
  // The length is passed because a string_view need not end in a zero byte; SQLITE_TRANSIENT makes
  // SQLite keep its own copy.
  if (sqlite3_bind_text(statement.get(), 1, session_id.data(), static_cast<int>(session_id.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    return {};

  std::vector<ordered_json> rows;
  while (true) {
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) break;
    // An error midway drops the rows read so far, so a partial list is never returned.
    if (rc != SQLITE_ROW) return {};
    ordered_json row = ordered_json::object();
    for (int column = 0; column < 4; ++column)
      row[kColumns[column]] = column_value(statement.get(), column);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace lumo::harness
