/*
 * These tests check that a chat's title is written back into the agent's own SQLite database.
 * agent_title_target picks the database file and the update statement from the chat, the home
 * folder and the account's environment, and AgentTitleWriter asks the account for that environment
 * and runs the statement. The helpers build small databases in a temporary home and read titles
 * back over a separate connection. The tests also cover missing and broken databases, which must
 * not be created or make the write throw.
 */
#include "harness/histories/AgentTitles.h"

#include "CaptureLogger.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace lumo::harness {
namespace {

using records::Session;
using testing::CaptureLogger;
using testing::TempDir;
namespace fs = std::filesystem;

// Runs SQL on a database file (made with its folder when missing); the test fails on an error.
void run_sql(const fs::path& path, const std::string& sql) {
  // SQLite creates a missing database file but not the folders above it.
  fs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The message is copied before SQLite's buffer is freed. Freeing null is harmless, so the
  // success path needs no check.
  std::string message = error ? error : "";
  sqlite3_free(error);
  // The database is closed before the assertion, because a failing ASSERT returns from the
  // function at once and would leave it open.
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The title of row `id` of `table`; "<none>" when there is no such row.
std::string title_of(const fs::path& path, const std::string& table, const std::string& id) {
  sqlite3* db = nullptr;
  // Opened read-only so that a look at a missing database fails instead of creating an empty one,
  // which would spoil the checks that none is made.
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  // A table name can't be bound as a parameter, so it is joined into the text, while the id is
  // bound.
  const std::string sql = "select title from " + table + " where id = ?1";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
  sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  std::string title = "<none>";
  if (sqlite3_step(statement) == SQLITE_ROW)
    title = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  // The column's text belongs to the statement, so it was copied into `title` before this. The
  // statement must go before the connection, since sqlite3_close refuses while one is still open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return title;
}

// Codex's threads and OpenCode's sessions, with the columns besides the title they carry.
constexpr const char* kCodexSchema = R"(
  PRAGMA journal_mode = WAL;
  CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT NOT NULL, created_at INTEGER NOT NULL,
                        title TEXT NOT NULL, cwd TEXT NOT NULL);
  INSERT INTO threads VALUES ('th-1', '/r/1.jsonl', 1, 'old one', '/w'), ('th-2', '/r/2.jsonl', 1, 'old two', '/w');
)";
// Two rows, as in the Codex table, so that a test can show the neighbour of the changed row keeps
// its title. WAL mode is stored in the file, so the writer meets it too.
constexpr const char* kOpencodeSchema = R"(
  PRAGMA journal_mode = WAL;
  CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, directory TEXT NOT NULL,
                        title TEXT NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL);
  INSERT INTO session VALUES ('ses_1', 'p', '/w', 'old one', 1, 2), ('ses_2', 'p', '/w', 'old two', 1, 2);
)";

// Only the fields that vary here are parameters. The chat's own id is fixed at "c1" and differs
// from the agent's id, which is what the update looks for.
Session agent_chat(std::string harness, std::optional<std::string> agent_id, std::string title) {
  Session s;
  s.id = "c1";
  s.harness = std::move(harness);
  s.harness_session_id = std::move(agent_id);
  s.title = std::move(title);
  return s;
}

// Gives each agent the variables of its account.
class AccountsWithEnv final : public AccountEnv {
 public:
  platform::EnvPairs env;
  // Mutable because account_agent_env is const but has to record its calls.
  mutable std::vector<std::pair<std::string, std::optional<std::string>>> asked;
  platform::EnvPairs account_agent_env(std::string_view agent,
                                       std::optional<std::string_view> account) const override {
    // The views are copied into strings, since the text behind them may be gone when a test reads
    // the list.
    asked.emplace_back(agent, account ? std::optional<std::string>(*account) : std::nullopt);
    return env;
  }
};

class AgentTitlesTest : public ::testing::Test {
 protected:
  TempDir home;
  CaptureLogger log;
  AccountsWithEnv accounts;
  // Built after the home, accounts and log it is given. Tests may still set `accounts.env` later,
  // because the environment is asked for during a write.
  AgentTitleWriter writer{home.path(), accounts, log};
  fs::path codex_db = home.path() / ".codex" / "state_5.sqlite";
  fs::path opencode_db = home.path() / ".local" / "share" / "opencode" / "opencode.db";
};

TEST_F(AgentTitlesTest, TargetsByAgentAndEnvironment) {
  const std::string h = "/home/u";
  EXPECT_EQ(agent_title_target(agent_chat("codex", "t", "x"), h, {}),
            (AgentTitleTarget{"codex", "/home/u/.codex/state_5.sqlite",
                              "update threads set title = ?1 where id = ?2"}));
  // CODEX_HOME stands for the whole ".codex" folder, so the database lies directly in it.
  // XDG_DATA_HOME replaces only ".local/share", so "opencode/opencode.db" is still added.
  EXPECT_EQ(agent_title_target(agent_chat("codex", "t", "x"), h, {{"CODEX_HOME", "/acc/codex"}})->database,
            "/acc/codex/state_5.sqlite");
  EXPECT_EQ(agent_title_target(agent_chat("opencode", "s", "x"), h, {}),
            (AgentTitleTarget{"opencode", "/home/u/.local/share/opencode/opencode.db",
                              "update session set title = ?1 where id = ?2"}));
  EXPECT_EQ(agent_title_target(agent_chat("opencode", "s", "x"), h,
                               {{"PATH", "/bin"}, {"XDG_DATA_HOME", "/acc/data"}})
                ->database,
            "/acc/data/opencode/opencode.db");
  // An unknown home gives a path beside the root, which holds no database.
  EXPECT_EQ(agent_title_target(agent_chat("codex", "t", "x"), "", {})->database, "/.codex/state_5.sqlite");
  // No target for an agent that isn't handled here, for a chat without an agent id, or for an
  // empty id.
  for (const Session& other : {agent_chat("claude", "t", "x"), agent_chat("codex", std::nullopt, "x"),
                               agent_chat("opencode", "", "x")})
    EXPECT_EQ(agent_title_target(other, h, {}), std::nullopt) << other.harness;
}

TEST_F(AgentTitlesTest, WritesTheTitleOfOneRowWithBoundValues) {
  run_sql(codex_db, kCodexSchema);
  run_sql(opencode_db, kOpencodeSchema);
  // Quotes and SQL in the title and the id stay text.
  const std::string hostile = "it's done'); DROP TABLE threads; --";
  writer.write(agent_chat("codex", "th-1", hostile));
  // If the id were pasted into the SQL, the condition would hold for all rows and both titles
  // would change. Bound as a value it matches no row, and the empty log below shows that updating
  // nothing isn't reported as an error.
  writer.write(agent_chat("codex", "th-2' OR '1'='1", "not me"));
  writer.write(agent_chat("opencode", "ses_2", "Fix login"));

  EXPECT_EQ(title_of(codex_db, "threads", "th-1"), hostile);
  EXPECT_EQ(title_of(codex_db, "threads", "th-2"), "old two");
  EXPECT_EQ(title_of(opencode_db, "session", "ses_1"), "old one");
  EXPECT_EQ(title_of(opencode_db, "session", "ses_2"), "Fix login");
  EXPECT_THAT(log.lines(), ::testing::IsEmpty());
}

TEST_F(AgentTitlesTest, FollowsTheAccountsFolders) {
  TempDir account;
  const fs::path account_db = account.path() / "state_5.sqlite";
  run_sql(codex_db, kCodexSchema);
  run_sql(account_db, kCodexSchema);
  // Both databases hold the same rows, so the checks below tell which file was written.
  accounts.env = {{"CODEX_HOME", account.path().string()}};
  Session s = agent_chat("codex", "th-1", "Account title");
  s.account = "work";
  writer.write(s);
  EXPECT_EQ(title_of(account_db, "threads", "th-1"), "Account title");
  EXPECT_EQ(title_of(codex_db, "threads", "th-1"), "old one");
  // One write asks for the environment once. The size is asserted first because the next line
  // indexes the list.
  ASSERT_EQ(accounts.asked.size(), 1u);
  EXPECT_EQ(accounts.asked[0], (std::pair<std::string, std::optional<std::string>>{"codex", "work"}));
}

TEST_F(AgentTitlesTest, AMissingDatabaseIsNeverMadeAndFailuresAreOnlyLogged) {
  writer.write(agent_chat("codex", "th-1", "x"));
  writer.write(agent_chat("opencode", "ses_1", "x"));
  EXPECT_FALSE(fs::exists(codex_db));
  // Even the folder is checked, since creating it would already leave traces of an agent that
  // isn't installed.
  EXPECT_FALSE(fs::exists(opencode_db.parent_path()));
  EXPECT_THAT(log.lines(), ::testing::IsEmpty());

  // A database without the table, and a file that is no database.
  run_sql(codex_db, "CREATE TABLE other (id TEXT);");
  fs::create_directories(opencode_db.parent_path());
  { std::ofstream(opencode_db) << "this is not a database, it is plain text that goes on for a while"; }
  // The stream above was a temporary, closed at the end of its statement, so the text is on disk
  // before the writer opens the file.
  writer.write(agent_chat("codex", "th-1", "x"));
  writer.write(agent_chat("opencode", "ses_1", "x"));
  // The first message is compared in full, the second only by its start, as its ending is SQLite's
  // own wording for a damaged file.
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("[titles] write-back codex: no such table: threads",
                                                  ::testing::StartsWith("[titles] write-back opencode: ")));
}

}  // namespace
}  // namespace lumo::harness
