// OpenCode's first starts on a data folder: where its database is for an environment, and a start
// that waits for another's first start on the same folder instead of making the database beside it.
#include "harness/acp/OpencodeFirstStarts.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <future>

namespace lumo::harness::acp {
namespace {

namespace fs = std::filesystem;

TEST(OpencodeFirstStartsTest, TheDatabaseFollowsTheDataFolderOfTheAgentsEnvironment) {
  const platform::EnvVars inherited = platform::EnvVars::of({{"HOME", "/home/u"}});
  struct Case {
    platform::EnvPairs env;
    std::optional<fs::path> expected;
  } cases[] = {
      {{}, "/home/u/.local/share/opencode/opencode.db"},
      // An account's own data folder, added after the rest; the last pair wins.
      {{{"XDG_DATA_HOME", "/a"}, {"XDG_DATA_HOME", "/acct"}}, "/acct/opencode/opencode.db"},
      {{{"XDG_DATA_HOME", "  "}}, "/home/u/.local/share/opencode/opencode.db"},
      {{{"HOME", "/other"}}, "/other/.local/share/opencode/opencode.db"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(opencode_database(c.env, inherited), c.expected) << ::testing::PrintToString(c.env);
  EXPECT_EQ(opencode_database({}, platform::EnvVars::of({{"XDG_DATA_HOME", "/x"}})),
            fs::path("/x/opencode/opencode.db"));
  EXPECT_EQ(opencode_database({}, platform::EnvVars::of({})), std::nullopt);
}

TEST(OpencodeFirstStartsTest, AStartWaitsForTheFirstOnAFolderWithoutADatabase) {
  lumo::testing::TempDir dir;
  const fs::path database = dir / "opencode/opencode.db";
  const fs::path other = dir / "other/opencode.db";
  OpencodeFirstStarts starts(base::Clock::system());
  OpencodeFirstStarts::Hold first = starts.hold_first_start(database, {});
  ASSERT_NE(first, nullptr);
  // Another folder's first start goes at once.
  EXPECT_NE(starts.hold_first_start(other, {}), nullptr);

  // The second start on the folder waits: once the first has made the database and let go, it
  // finds the database made and holds nothing.
  auto second = std::async(std::launch::async, [&] { return starts.hold_first_start(database, {}); });
  fs::create_directories(database.parent_path());
  lumo::testing::write_text(database, "");
  first.reset();
  EXPECT_EQ(second.get(), nullptr);

  // A start that gives up stops waiting.
  fs::remove(database);
  first = starts.hold_first_start(database, {});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(starts.hold_first_start(database, [] { return true; }), nullptr);
}

}  // namespace
}  // namespace lumo::harness::acp
