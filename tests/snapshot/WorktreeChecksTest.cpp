// Checking work-tree entries against snapshot objects: exact raw ids, the filtered comparison
// through one driver, links and ignored paths, on a real repository.
#include "snapshot/WorktreeChecks.h"

#include "../workspace/WorkspaceFixture.h"
#include "Matchers.h"
#include "snapshot/ObjectChecks.h"

#include <gtest/gtest.h>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::fixture_git;
using testing::HasValue;
using testing::write_text;

class WorktreeChecksTest : public testing::RepoTest {
 protected:
  WorktreeChecksTest() {
    // A driver whose checkout side upper-cases and whose clean side lower-cases.
    fixture_git(repo, {"config", "filter.upper.smudge", "tr a-z A-Z"});
    fixture_git(repo, {"config", "filter.upper.clean", "tr A-Z a-z"});
    // Checking out through this driver fails because `false` exits with an error, while its clean
    // side copies the content and succeeds. A comparison that reports a failure for this driver
    // must therefore have run the smudge command.
    fixture_git(repo, {"config", "filter.broken.smudge", "false"});
    fixture_git(repo, {"config", "filter.broken.clean", "cat"});
  }
  // Stores the content as a blob and returns its id. `-w` puts the object in the repository so
  // later calls can read it back, and `--no-filters` keeps the bytes exactly as given, so the id
  // depends on the content alone.
  std::string blob(const std::string& content) {
    write_text(dir / "blob", content);
    std::string id = fixture_git(repo, {"hash-object", "-w", "--no-filters", (dir / "blob").string()});
    // Git ends the printed id with a newline, which would make the id unusable as an argument.
    return id.substr(0, id.size() - 1);
  }
  // Puts the given bytes in `f.txt`, then compares them with what the blob becomes after the
  // driver's checkout side. An error from preparing the arguments or the environment is returned
  // in place of an answer. The arguments come from the shared `cache`, so repeated calls in one
  // test reuse what was set up for a driver.
  Result<bool> matches(const std::string& driver, const std::string& id, const std::string& on_disk) {
    write_text(repo / "f.txt", on_disk);
    auto args = neutral_filter_args(cache, repo / ".git", driver);
    if (!args) return args.error();
    auto env = TRY(env_ignoring_attributes(git, repo, {}));
    return file_matches_filtered_blob(git, repo, *args, env, "f.txt", id, repo / "f.txt");
  }
  std::vector<std::string> attribute_files() {
    std::vector<std::string> names;
    for (const auto& name : testing::list_names(repo / ".git"))
      if (name.starts_with("lumo-attributes-")) names.push_back(name);
    return names;
  }

  // Lives as long as the fixture, which is one test, and the attributes files made through it last
  // just as long.
  NeutralFilterCache cache;
};

TEST_F(WorktreeChecksTest, RawAndFilteredComparisonsDiffer) {
  const std::string id = blob("hello\n");
  write_text(repo / "f.txt", "hello\n");
  EXPECT_THAT(raw_blob_id(git, repo, repo / "f.txt"), HasValue(id));
  // The driver would check the blob out as "HELLO", so the same raw bytes don't match it.
  EXPECT_THAT(matches("upper", id, "hello\n"), HasValue(false));
  EXPECT_THAT(matches("upper", id, "HELLO\n"), HasValue(true));
}

TEST_F(WorktreeChecksTest, FilteredComparisonAtBlockEdges) {
  // Upper-case letters pass through the `upper` driver unchanged, so the sizes below are the sizes
  // being compared. In the fourth case the blob becomes 65537 bytes against 65536 on disk. In the
  // last both sides have 131072 bytes and differ in the final one, so neither a length check nor a
  // look at the first block can tell them apart.
  const std::string block(65536, 'A');
  struct Case {
    const char* name;
    std::string blob;
    std::string on_disk;
    bool same;
  } cases[] = {
      {"both empty", "", "", true},
      {"exactly one block", block, block, true},
      {"one byte longer on disk", block, block + "A", false},
      {"one byte shorter on disk", block + "a", block, false},
      {"differs in the second block", block + block, block + std::string(65535, 'A') + "B", false},
  };
  for (const auto& c : cases) EXPECT_THAT(matches("upper", blob(c.blob), c.on_disk), HasValue(c.same)) << c.name;
}

TEST_F(WorktreeChecksTest, AFailingOrUnknownDriverFailsForThePath) {
  const std::string id = blob("x\n");
  EXPECT_THAT(matches("broken", id, "x\n"), testing::FailsWith("f.txt: its filter failed"));
  // No `filter.nowhere.*` setting exists. The bytes on disk equal the blob, so quietly passing the
  // content through would answer true instead of failing.
  EXPECT_THAT(matches("nowhere", id, "x\n"), testing::FailsWith("f.txt: its filter failed"));
}

TEST_F(WorktreeChecksTest, OneAttributesFilePerDriverGoneWithTheOperation) {
  {
    NeutralFilterCache one;
    ASSERT_TRUE(neutral_filter_args(one, repo / ".git", "upper"));
    auto again = neutral_filter_args(one, repo / ".git", "upper");
    ASSERT_TRUE(again);
    EXPECT_EQ(attribute_files().size(), 1u);
    // With `required` set, git treats a missing or failing filter as an error rather than using
    // the unfiltered content.
    EXPECT_EQ(again->back(), "filter.upper.required=true");
    ASSERT_TRUE(neutral_filter_args(one, repo / ".git", "broken"));
    EXPECT_EQ(attribute_files().size(), 2u);
    EXPECT_EQ(testing::read_text(repo / ".git" / attribute_files()[0]).back(), '\n');
  }
  // Destroying the cache removed both files from `.git`.
  EXPECT_TRUE(attribute_files().empty());
}

TEST_F(WorktreeChecksTest, LinksMatchTheirStoredTarget) {
  fs::create_symlink("dir/target.txt", repo / "slash");
  // The backslash is part of the stored target here, yet this link must match the blob written
  // with a forward slash.
  fs::create_symlink("dir\\target.txt", repo / "backslash");
  fs::create_symlink("other", repo / "other");
  // A regular file holding the very text of the target is still no match, because the entry has to
  // be a link.
  write_text(repo / "plain", "dir/target.txt");
  const std::string id = blob("dir/target.txt");
  EXPECT_TRUE(link_matches_blob(git, repo, id, repo / "slash"));
  EXPECT_TRUE(link_matches_blob(git, repo, id, repo / "backslash"));
  EXPECT_FALSE(link_matches_blob(git, repo, id, repo / "other"));
  EXPECT_FALSE(link_matches_blob(git, repo, id, repo / "plain"));
  EXPECT_FALSE(link_matches_blob(git, repo, id, repo / "missing"));
  EXPECT_FALSE(link_matches_blob(git, repo, std::string(40, '0'), repo / "slash"));
  // An id shaped like a command-line option gives a plain false, as a missing link does.
  EXPECT_FALSE(link_matches_blob(git, repo, "--help", repo / "slash"));
}

TEST_F(WorktreeChecksTest, IgnoredPathsInOneRun) {
  // `*.log` has no slash, so it applies at any depth and catches `dir/c.log`. `build/` names a
  // folder, and `build/x` is ignored through its parent. None of these paths needs to exist on
  // disk.
  write_text(repo / ".gitignore", "*.log\nbuild/\n");
  EXPECT_THAT(git_ignored_paths(git, repo, {"a.log", "b.txt", "build/x", "dir/c.log"}),
              HasValue(std::set<std::string>{"a.log", "build/x", "dir/c.log"}));
  // Finding nothing ignored is an empty set, not an error.
  EXPECT_THAT(git_ignored_paths(git, repo, {"b.txt"}), HasValue(std::set<std::string>{}));
  // No paths: no git at all, so even a folder without a repository answers.
  EXPECT_THAT(git_ignored_paths(git, dir / "nowhere", {}), HasValue(std::set<std::string>{}));
  auto outside = git_ignored_paths(git, dir.path(), {"a.log"});
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().message().find("not a git repository"), std::string::npos) << outside.error().message();
}

}  // namespace
}  // namespace lumo::snapshot
