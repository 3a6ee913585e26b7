/*
 * Copies a chat's title into the database of the agent that ran it. The work goes in two steps:
 * agent_title_target picks the file and statement from the session and environment without opening
 * anything, and write_agent_title runs the update. AgentTitleWriter joins them with the
 * environment of the chat's account. Errors from the update end in the log and do not reach the
 * caller.
 */
#include "harness/histories/AgentTitles.h"

#include "base/Log.h"
#include "harness/detail/Sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <system_error>

namespace lumo::harness {

namespace {

// How long SQLite keeps retrying while another connection, such as the running agent's, holds a
// lock; after that the step fails as busy.
constexpr int kWriteBusyTimeoutMs = 2000;

// The first pair with the name wins if the list holds duplicates.
std::optional<std::string> env_value(const platform::EnvPairs& env, std::string_view name) {
  for (const auto& [key, value] : env)
    if (key == name) return value;
  return std::nullopt;
}

// Runs the update; the error text of the step that failed.
std::optional<std::string> run_update(const AgentTitleTarget& target, const records::Session& session) {
  sqlite3* raw = nullptr;
  // Without the create flag SQLite fails on a missing file, which also covers one deleted after
  // the caller's existence check.
  const int opened = sqlite3_open_v2(detail::sqlite_file_uri(target.database, "rw").c_str(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
  // SQLite usually hands back a handle even when opening fails, and it must still be closed, so it
  // gets its owner before the result is checked. A null handle has no message of its own, hence
  // the lookup by code.
  detail::Database db(raw);
  if (opened != SQLITE_OK) return db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(opened);
  if (sqlite3_busy_timeout(db.get(), kWriteBusyTimeoutMs) != SQLITE_OK) return sqlite3_errmsg(db.get());

  sqlite3_stmt* prepared = nullptr;
  // A renamed table or column already fails here, before anything is written.
  if (sqlite3_prepare_v2(db.get(), target.statement.c_str(), -1, &prepared, nullptr) != SQLITE_OK)
    return sqlite3_errmsg(db.get());
  // Declared after `db`, so it is destroyed first: the statement is finalized before its
  // connection closes.
  detail::Statement statement(prepared);
  const std::string& id = *session.harness_session_id;
  if (sqlite3_bind_text(statement.get(), 1, session.title.data(), static_cast<int>(session.title.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_text(statement.get(), 2, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT) !=
          SQLITE_OK)
    return sqlite3_errmsg(db.get());
  // An update that matches no row also ends in SQLITE_DONE, so an id the agent doesn't know counts
  // as success and logs nothing.
  const int stepped = sqlite3_step(statement.get());
  if (stepped == SQLITE_ROW) return std::string("the update returned a row");
  if (stepped != SQLITE_DONE) return sqlite3_errmsg(db.get());
  return std::nullopt;
}

}  // namespace

std::optional<AgentTitleTarget> agent_title_target(const records::Session& session, std::string_view home,
                                                   const platform::EnvPairs& env) {
  if (!session.harness_session_id || session.harness_session_id->empty()) return std::nullopt;
  // Joined with "/" as written, so an unknown home gives a path that holds no database.
  if (session.harness == "codex") {
    const std::string base = env_value(env, "CODEX_HOME").value_or(std::string(home) + "/.codex");
    return AgentTitleTarget{"codex", base + "/state_5.sqlite", "update threads set title = ?1 where id = ?2"};
  }
  if (session.harness == "opencode") {
    // With XDG_DATA_HOME "/data" the file is "/data/opencode/opencode.db"; without it and with
    // home "/h" it is "/h/.local/share/opencode/opencode.db".
    const std::string base = env_value(env, "XDG_DATA_HOME").value_or(std::string(home) + "/.local/share");
    return AgentTitleTarget{"opencode", base + "/opencode/opencode.db",
                            "update session set title = ?1 where id = ?2"};
  }
  return std::nullopt;
}

void write_agent_title(const AgentTitleTarget& target, const records::Session& session, base::Logger& log) {
  if (!session.harness_session_id) return;
  // A missing database is the agent's not having run here: never made by us.
  std::error_code ec;
  const auto status = std::filesystem::status(target.database, ec);
  if (ec || !std::filesystem::exists(status)) return;
  if (auto error = run_update(target, session))
    log.line(fmt::format("[titles] write-back {}: {}", target.harness, *error));
}

void AgentTitleWriter::write(const records::Session& session) const {
  // These two tests repeat those of agent_title_target so that the account's environment is built
  // only for chats that can have a target.
  if (!session.harness_session_id || session.harness_session_id->empty()) return;
  if (session.harness != "codex" && session.harness != "opencode") return;
  // The account may move its agent's base folder, so the variables must come from its environment
  // for the title to reach the right database.
  const platform::EnvPairs env = m_accounts.account_agent_env(
      session.harness, session.account ? std::optional<std::string_view>(*session.account) : std::nullopt);
  const std::string home = m_home ? m_home->string() : std::string();
  if (auto target = agent_title_target(session, home, env)) write_agent_title(*target, session, m_log);
}

}  // namespace lumo::harness
