#include "harness/histories/OpencodeDb.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>

namespace lumo::harness {
namespace {

using nlohmann::ordered_json;
using testing::TempDir;

// Runs SQL on a database the way OpenCode keeps it; the test fails on an SQL error.
void exec(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The message is copied before sqlite3_free releases it, and the connection is closed before the
  // assertion, which returns from this function when it fails.
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The rows of ses_1 go in with positions 2, 0, 1, so a reader that returned them in insertion
// order would fail. The row of ses_2 shows whether sessions are kept apart.
constexpr const char* kSchema = R"(
  PRAGMA journal_mode = WAL;
  CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, directory TEXT NOT NULL,
                        title TEXT NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL);
  CREATE TABLE todo (session_id TEXT NOT NULL REFERENCES session(id) ON DELETE CASCADE,
                     content TEXT NOT NULL, status TEXT NOT NULL, priority TEXT NOT NULL,
                     position INTEGER NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL,
                     PRIMARY KEY (session_id, position));
  INSERT INTO session VALUES ('ses_1', 'p', '/w', 'Work', 1, 2), ('ses_2', 'p', '/w', 'Other', 1, 2);
  INSERT INTO todo VALUES ('ses_1', 'third', 'pending', 'low', 2, 1, 1),
                          ('ses_1', 'first', 'in_progress', 'high', 0, 1, 1),
                          ('ses_1', 'second', 'completed', 'medium', 1, 1, 1),
                          ('ses_2', 'elsewhere', 'pending', 'low', 0, 1, 1);
)";

class OpencodeDbTest : public ::testing::Test {
 protected:
  TempDir home;
  std::filesystem::path db = opencode_db_path(home.path());
  // SQLite creates the file but not its folders, so these come first. A fatal failure in here
  // keeps the test body from running.
  void SetUp() override {
    std::filesystem::create_directories(db.parent_path());
    exec(db, kSchema);
  }
};

TEST_F(OpencodeDbTest, TodoRowsOfOneSessionInPositionOrder) {
  EXPECT_EQ(db, home.path() / ".local/share/opencode/opencode.db");
  auto rows = opencode_todos(db, "ses_1");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].dump(), R"({"content":"first","status":"in_progress","priority":"high","position":0})");
  EXPECT_EQ(rows[1]["content"], "second");
  EXPECT_EQ(rows[2]["content"], "third");
  EXPECT_TRUE(opencode_todos(db, "ses_none").empty());
}

TEST_F(OpencodeDbTest, TheSessionIdIsBoundNeverSpliced) {
  // Pasted into the SQL text, the first string would make the condition true for every row, and
  // the second would end the statement and drop the table.
  for (const char* hostile : {"' OR '1'='1", "ses_1'; DROP TABLE todo; --", "ses_1\" OR 1=1 --"})
    EXPECT_TRUE(opencode_todos(db, hostile).empty()) << hostile;
  // Three rows again show that the table and its contents survived.
  EXPECT_EQ(opencode_todos(db, "ses_1").size(), 3u);
}

TEST_F(OpencodeDbTest, OpensReadOnlyAndSeesWhatOpenCodeWritesMeanwhile) {
  const auto before = std::filesystem::last_write_time(db);
  opencode_todos(db, "ses_1");
  EXPECT_EQ(std::filesystem::last_write_time(db), before);
  // ses_2 starts with one row, so two rows mean the reader saw a write made after its earlier
  // call.
  exec(db, "INSERT INTO todo VALUES ('ses_2', 'new', 'pending', 'low', 1, 1, 1);");
  EXPECT_EQ(opencode_todos(db, "ses_2").size(), 2u);
}

TEST(OpencodeDb, MissingDatabaseOrTableGivesNoRows) {
  TempDir home;
  const auto db = opencode_db_path(home.path());
  EXPECT_TRUE(opencode_todos(db, "ses_1").empty());
  EXPECT_FALSE(std::filesystem::exists(db));  // a read-only open creates nothing

  std::filesystem::create_directories(db.parent_path());
  exec(db, "CREATE TABLE session (id TEXT PRIMARY KEY);");
  EXPECT_TRUE(opencode_todos(db, "ses_1").empty());

  // Characters that mean something in a file URI stay part of the path.
  const auto odd = home / "we?ird#50%" / "opencode.db";
  // In a URI, "?" would start the query, "#" the fragment, and "%" an escape, so an unescaped path
  // would name another file.
  std::filesystem::create_directories(odd.parent_path());
  exec(odd, kSchema);
  EXPECT_EQ(opencode_todos(odd, "ses_1").size(), 3u);
}

}  // namespace
}  // namespace lumo::harness
