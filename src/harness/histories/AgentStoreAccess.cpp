/*
 * Reads the agents' stores in two ways: a single query on a SQLite database, turned into JSON
 * rows, and a recursive walk that gathers session files. The calls share no state, and each query
 * opens a connection of its own. Errors end the work early and leave whatever was gathered so far.
 */
#include "harness/histories/AgentStoreAccess.h"

#include "base/Text.h"
#include "harness/detail/Sqlite.h"
#include "store/FileFingerprint.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cmath>
#include <system_error>

namespace lumo::harness {

using nlohmann::ordered_json;

namespace {

// The agents write their databases while they are read; a lock is waited for this long.
constexpr int kAgentDbBusyTimeoutMs = 2000;
// The walk reaches the folder itself and five levels below it.
constexpr int kDeepestSessionLevel = 5;

ordered_json row_column_value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT: {
      const double value = sqlite3_column_double(statement, column);
      // JSON has no form for infinity or NaN.
      return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr);
    }
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, because this call may convert the value to
      // UTF-8 and change its length. Using the count also keeps texts with zero bytes inside
      // whole.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      const std::string_view view(text ? text : "",
                                  static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      // The JSON library throws by default when it writes out bad UTF-8, so it is repaired before
      // it gets into a row.
      return base::is_valid_utf8(view) ? std::string(view) : base::to_valid_utf8(view);
    }
    default:
      return nullptr;
  }
}

// `index` counts from 1, as SQLite numbers parameters. SQLITE_TRANSIENT makes SQLite take its own
// copy of the text.
bool bind_param(sqlite3_stmt* statement, int index, const SqlParam& param) {
  if (const auto* text = std::get_if<std::string>(&param))
    return sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
  return sqlite3_bind_int64(statement, index, std::get<std::int64_t>(param)) == SQLITE_OK;
}

}  // namespace

std::vector<ordered_json> open_sqlite_readonly(const std::filesystem::path& database, std::string_view sql,
                                               const std::vector<SqlParam>& params) {
  // Read-only, but not immutable: the agent writes the database while it is read, and those
  // changes (its write-ahead log among them) must be seen. A missing file is not created.
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(detail::sqlite_file_uri(database, "ro").c_str(), &raw,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
  // Wrapped before `rc` is checked, since SQLite usually hands out a handle even when opening
  // fails, and that one has to be closed too.
  detail::Database db(raw);
  if (rc != SQLITE_OK) return {};
  (void)sqlite3_busy_timeout(db.get(), kAgentDbBusyTimeoutMs);  // only fails for a closed handle

  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &prepared, nullptr) != SQLITE_OK)
    return {};
  // Declared after `db` and so destroyed before it; a connection can't close fully while a
  // statement is open.
  detail::Statement statement(prepared);
  // SQL that is empty or only a comment prepares without error but gives no statement. The count
  // is compared because SQLite reads an unbound parameter as NULL: one value for ?1 and ?2 would
  // run and quietly match the wrong rows.
  if (!statement || sqlite3_bind_parameter_count(statement.get()) != static_cast<int>(params.size())) return {};
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (!bind_param(statement.get(), static_cast<int>(i + 1), params[i])) return {};
  }

  std::vector<ordered_json> rows;
  const int columns = sqlite3_column_count(statement.get());
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    ordered_json row = ordered_json::object();
    for (int column = 0; column < columns; ++column) {
      const char* name = sqlite3_column_name(statement.get(), column);
      // Columns with the same name share one member and the later value wins, so a query that
      // joins tables needs distinct names.
      row[name ? base::to_valid_utf8(name) : std::string()] = row_column_value(statement.get(), column);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void collect_session_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& files) {
  if (depth > kDeepestSessionLevel) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  // A listing error ends this folder only; files already collected stay and the walk goes on in
  // the folder above.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind_error;
    // The status is that of a link itself, so links can't lead the walk in circles. A link still
    // reaches the extension test and is listed when its name fits.
    const auto status = it->symlink_status(kind_error);
    if (kind_error) continue;
    if (std::filesystem::is_directory(status)) {
      collect_session_files(it->path(), depth + 1, files);
    } else if (it->path().extension() == ".jsonl") {
      files.push_back(it->path());
    }
  }
}

std::uint64_t file_time_ms(const std::filesystem::path& path) {
  const auto stamp = store::file_size_and_mtime(path);
  return stamp ? stamp->mtime : 0;
}

}  // namespace lumo::harness
