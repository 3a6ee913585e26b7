/*
 * Exercises git content filters end to end: reading driver settings from a repository's config,
 * running clean commands over worktree files, and giving a driver up. All but the first test run
 * real git in a fixture repository with small shell commands as drivers. One driver appends a line
 * to a counter file on each run, so a test can see whether it ran at all. The cache test passes
 * one SeenMap through a series of calls, and each expected count builds on the calls before it, so
 * its steps can't be reordered.
 */
#include "snapshot/FilteredFiles.h"

#include "../workspace/WorkspaceFixture.h"
#include "Matchers.h"
#include "snapshot/Snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace lumo::snapshot {
namespace {

using namespace lumo::testing;
namespace fs = std::filesystem;

class FilteredFilesTest : public RepoTest {
 protected:
  FilteredFilesTest() {
    fixture_git(repo, {"config", "user.name", "Test"});
    fixture_git(repo, {"config", "user.email", "test@example.com"});
  }
  // Counts newline characters, so a last line without one isn't counted. A missing file gives 0,
  // which lets a test read the counter before any driver has written it.
  std::size_t count_lines(const fs::path& file) {
    if (!fs::exists(file)) return 0;
    std::string text = read_text(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST(FilteredFilesUnitTest, SignatureAndTimeText) {
  FilterDriver driver;
  driver.clean = "tr \"a\" b\\c\n";
  // Quotes, backslashes and newlines come out escaped, and a setting that is absent reads None.
  EXPECT_EQ(driver_signature(driver), R"((Some("tr \"a\" b\\c\n"), None, None))");
  EXPECT_EQ(driver_signature(FilterDriver{}), "(None, None, None)");
  EXPECT_EQ(file_time_text(-1, 0), "");
  EXPECT_EQ(file_time_text(0, 0), "0");
  // Seconds and nanoseconds join into one nanosecond number: 2 * 1000000000 + 500. Negative
  // seconds give empty text instead.
  EXPECT_EQ(file_time_text(2, 500), "2000000500");
}

TEST_F(FilteredFilesTest, ReadsDriversFromGitsSettings) {
  ASSIGN_OR_FAIL(FilterDrivers none, read_filter_drivers(git, repo, {}));
  EXPECT_TRUE(none.empty());
  // A driver's name may hold dots itself: it is what stands between the first and the last dot,
  // here "a.b".
  fixture_git(repo, {"config", "filter.a.b.clean", "cat"});
  fixture_git(repo, {"config", "filter.lfs.smudge", "x"});
  fixture_git(repo, {"config", "filter.lfs.required", "Yes"});
  // With one dot there is no driver name between section and key, so this setting adds no third
  // driver.
  fixture_git(repo, {"config", "filter.odd", "ignored"});
  ASSIGN_OR_FAIL(FilterDrivers drivers, read_filter_drivers(git, repo, {}));
  ASSERT_EQ(drivers.size(), 2u);
  EXPECT_EQ(drivers.at("a.b").clean, "cat");
  EXPECT_TRUE(drivers.at("lfs").required);
  EXPECT_EQ(drivers.at("lfs").smudge, "x");
  EXPECT_FALSE(drivers.at("lfs").clean.has_value());
}

TEST_F(FilteredFilesTest, TheSeenCacheSparesUnchangedFilesTheirDriver) {
  const fs::path count = dir / "count";
  // Each clean run leaves one line in the counter file before it rotates the letters.
  fixture_git(repo, {"config", "filter.rot.clean", "echo x >> '" + count.string() + "'; tr A-Za-z N-ZA-Mn-za-m"});
  fixture_git(repo, {"config", "filter.rot.smudge", "tr A-Za-z N-ZA-Mn-za-m"});
  write_text(repo / ".gitattributes", "*.rot filter=rot\n");
  write_text(repo / "a.rot", "Alpha\n");
  write_text(repo / "b.rot", "Beta\n");
  commit_all(repo, "first");
  ASSIGN_OR_FAIL(RepoLocation location, locate_git_repo(git, repo));
  const std::vector<std::pair<std::string, std::string>> files = {{"a.rot", "rot"}, {"b.rot", "rot"}};
  SeenMap seen;
  // The commit above already ran the clean command through git, so the later counts are measured
  // from here and not from zero.
  const std::size_t before = count_lines(count);
  ASSIGN_OR_FAIL(FilteredFiles first, hash_filtered_files(git, location, {}, files, seen, true));
  EXPECT_EQ(count_lines(count), before + 2);
  EXPECT_EQ(first.filtered.size(), 2u);
  EXPECT_TRUE(seen.at("a.rot").exact);
  ASSIGN_OR_FAIL(FilteredFiles second, hash_filtered_files(git, location, {}, files, seen, true));
  EXPECT_EQ(count_lines(count), before + 2);  // nothing changed: no clean run
  EXPECT_EQ(second.filtered, first.filtered);
  write_text(repo / "a.rot", "Alpha changed\n");
  ASSIGN_OR_FAIL(FilteredFiles third, hash_filtered_files(git, location, {}, files, seen, true));
  EXPECT_EQ(count_lines(count), before + 3);  // only the changed file
  EXPECT_EQ(third.filtered.size(), 2u);
  // A driver reconfigured since: its files are filtered again.
  fixture_git(repo, {"config", "filter.rot.smudge", "tr N-ZA-Mn-za-m A-Za-z"});
  // Only the smudge command changed, yet both files run through clean again, taking the count from
  // 3 to 5.
  ASSIGN_OR_FAIL(FilteredFiles fourth, hash_filtered_files(git, location, {}, files, seen, true));
  EXPECT_EQ(count_lines(count), before + 5);
  // An empty list empties the cache.
  ASSERT_THAT(hash_filtered_files(git, location, {}, {}, seen, true), IsOk());
  EXPECT_TRUE(seen.empty());
}

TEST_F(FilteredFilesTest, AFailingDriverIsGivenUpAfterThreeFailures) {
  fixture_git(repo, {"config", "filter.bad.clean", "false"});
  fixture_git(repo, {"config", "filter.bad.smudge", "cat"});
  write_text(repo / "README", "r\n");
  commit_all(repo, "first");
  // Written after the commit, so the five files below are the first the failing driver applies to.
  write_text(repo / ".gitattributes", "*.bad filter=bad\n");
  for (int i = 0; i < 5; ++i) write_text(repo / (std::to_string(i) + ".bad"), "x\n");
  ASSIGN_OR_FAIL(WorktreeSnapshot snap, snapshot_worktree(git, repo, "m", {}));
  // Each of the five files is left alone, though only three of them cost a failed run and a log
  // line.
  EXPECT_EQ(snap.hands_off.size(), 5u);
  std::size_t failures = 0;
  for (const std::string& line : log.lines()) failures += line.starts_with("[lumo] snapshot: ") ? 1 : 0;
  EXPECT_EQ(failures, 3u);
}

}  // namespace
}  // namespace lumo::snapshot
