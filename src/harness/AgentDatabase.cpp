#include "harness/AgentDatabase.h"

#include "base/Text.h"
#include "harness/detail/Sqlite.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace lumo::harness {

using nlohmann::ordered_json;

namespace {

constexpr int kAgentDbBusyTimeoutMs = 2000;

ordered_json column_json(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT: {
      const double value = sqlite3_column_double(statement, column);
      return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      const std::string_view view(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      return base::is_valid_utf8(view) ? std::string(view) : base::to_valid_utf8(view);
    }
    default:
      return nullptr;
  }
}

}  // namespace

std::vector<ordered_json> open_sqlite_readonly(const std::filesystem::path& database, std::string_view sql,
                                               const std::vector<SqlValue>& params) {
  sqlite3* raw = nullptr;
  // Read-only but not immutable: the agent writes the database while it is read, and what it
  // wrote (its write-ahead log among it) must be seen.
  const int rc = sqlite3_open_v2(detail::sqlite_file_uri(database, "ro").c_str(), &raw,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
  detail::Database db(raw);
  if (rc != SQLITE_OK) return {};
  sqlite3_busy_timeout(db.get(), kAgentDbBusyTimeoutMs);
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &prepared, nullptr) != SQLITE_OK ||
      !prepared)
    return {};
  detail::Statement statement(prepared);
  if (sqlite3_bind_parameter_count(statement.get()) != static_cast<int>(params.size())) return {};
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const int bound = std::holds_alternative<std::string>(params[i])
                          ? sqlite3_bind_text(statement.get(), index, std::get<std::string>(params[i]).data(),
                                              static_cast<int>(std::get<std::string>(params[i]).size()),
                                              SQLITE_TRANSIENT)
                          : sqlite3_bind_int64(statement.get(), index, std::get<std::int64_t>(params[i]));
    if (bound != SQLITE_OK) return {};
  }
  std::vector<ordered_json> rows;
  const int columns = sqlite3_column_count(statement.get());
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    ordered_json row = ordered_json::object();
    for (int column = 0; column < columns; ++column) {
      const char* name = sqlite3_column_name(statement.get(), column);
      row[name ? name : ""] = column_json(statement.get(), column);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace lumo::harness
