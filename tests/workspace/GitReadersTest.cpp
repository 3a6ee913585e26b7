/*
 * Checks the parsers that turn git's NUL-separated output into counts, change letters and path
 * sets. The fixture commits files with awkward names, and the first tests change them, run real
 * git and compare each path byte for byte. The later tests feed hand-made records to the same
 * parsers for input that a healthy git would hardly give, such as records cut short. In all of
 * them a rename takes more than one field, so a parser that lost its place would take a path for a
 * new record.
 */
#include "workspace/GitReaders.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

using lumo::testing::binary_bytes;
using lumo::testing::commit_all;
using lumo::testing::fixture_git;
using lumo::testing::write_text;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

// Names git must hand back exactly: a space, quotes, a line feed, a tab and bytes that are not UTF-8.
const std::string kSpaced = "with space.txt";
const std::string kQuoted = "say \"hi\" 'there'.txt";
const std::string kNewline = "two\nlines.txt";
const std::string kTab = "tab\there.txt";
// A lone 0xE9 byte is no valid UTF-8, so a reader that decoded paths on the way would change this
// name.
const std::string kLatin1 = "caf\xe9.txt";

// The prefix has to come first: it holds git's own -c settings, the word "diff", and the -z that
// ends paths with NUL instead of quoting them.
GitArgv diff_args(std::initializer_list<std::string> tail) {
  GitArgv args = git_diff_prefix();
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

class GitReadersTest : public lumo::testing::RepoTest {
 protected:
  GitReadersTest() {
    for (const std::string& name : {kSpaced, kQuoted, kNewline, kTab, kLatin1})
      write_text(repo / name, "one\ntwo\nthree\n");
    // Eight lines, so that the file with one line added later is still similar enough for -M to
    // call it a rename.
    write_text(repo / "moved.txt", "a\nb\nc\nd\ne\nf\ng\nh\n");
    write_text(repo / "image.bin", binary_bytes(4096));
    commit_all(repo, "first");
  }
};

TEST_F(GitReadersTest, NumstatAndNameStatusOfARealDiff) {
  write_text(repo / kSpaced, "one\nTWO\nthree\nfour\n");   // +2 -1
  write_text(repo / kNewline, "one\n");                    // -2
  write_text(repo / kLatin1, "one\ntwo\nthree\nmore\n");   // +1
  fs::remove(repo / kQuoted);                              // -3
  fs::rename(repo / "moved.txt", repo / "renamed \"file\".txt");
  write_text(repo / "renamed \"file\".txt", "a\nb\nc\nd\ne\nf\ng\nh\ni\n");  // renamed, +1
  write_text(repo / "image.bin", binary_bytes(5000));
  commit_all(repo, "second");

  auto numstat = git.run_git_bytes(repo, diff_args({"--numstat", "-M", "HEAD~1", "HEAD"}));
  ASSERT_TRUE(numstat) << numstat.error().message();
  Numstat counts = parse_numstat(*numstat);
  // A rename is listed under its new path only, and a binary file, for which git prints "-"
  // instead of numbers, counts as 0 and 0.
  EXPECT_EQ(counts, (Numstat{{kSpaced, {2, 1}},
                             {kNewline, {0, 2}},
                             {kLatin1, {1, 0}},
                             {kQuoted, {0, 3}},
                             {"renamed \"file\".txt", {1, 0}},
                             {"image.bin", {0, 0}}}));
  // Added 2 + 1 + 1 = 4, removed 1 + 2 + 3 = 6. A failed git run, as on the next line, gives zeros
  // rather than an error.
  EXPECT_EQ(numstat_totals(numstat), (LineCounts{4, 6}));
  EXPECT_EQ(numstat_totals(Result<std::string>(Error("fatal: bad revision"))), (LineCounts{0, 0}));
  // Every key names a file that is really there (or was), byte for byte.
  EXPECT_TRUE(fs::exists(repo / kLatin1));
  EXPECT_TRUE(fs::exists(repo / kNewline));

  auto names = git.run_git_bytes(repo, diff_args({"--name-status", "-M", "HEAD~1", "HEAD"}));
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_THAT(parse_name_status(*names),
              UnorderedElementsAre(NameStatus{'M', kSpaced}, NameStatus{'M', kNewline}, NameStatus{'M', kLatin1},
                                   NameStatus{'D', kQuoted}, NameStatus{'R', "renamed \"file\".txt"},
                                   NameStatus{'M', "image.bin"}));
}

TEST_F(GitReadersTest, PorcelainStatusOfAWorkTree) {
  // Staged rename, staged change, change in the work tree only, both, untracked odd names.
  fixture_git(repo, {"mv", "moved.txt", "new place.txt"});
  write_text(repo / kSpaced, "staged\n");
  fixture_git(repo, {"add", kSpaced});
  write_text(repo / kLatin1, "changed in the work tree\n");
  write_text(repo / kNewline, "staged\n");
  fixture_git(repo, {"add", kNewline});
  // This leaves the file with one change staged and another on top of it that isn't.
  write_text(repo / kNewline, "and changed again\n");
  fs::create_directories(repo / "new dir");
  write_text(repo / "new dir" / "inner \xff.txt", "untracked\n");
  write_text(repo / kTab, "also in the work tree\n");

  auto status = git_status_entries(git, repo);
  ASSERT_TRUE(status) << status.error().message();
  // A staged rename gives both its paths, and the untracked folder is given as the file inside it,
  // not as "new dir/".
  EXPECT_THAT(status->paths, UnorderedElementsAre("new place.txt", "moved.txt", kSpaced, kLatin1, kNewline, kTab,
                                                  "new dir/inner \xff.txt"));
  // Only files whose index entry is unchanged belong here. kNewline differs in the work tree too,
  // but it is also staged, so it is left out.
  EXPECT_THAT(status->worktree_modified, UnorderedElementsAre(kLatin1, kTab));
  EXPECT_TRUE(fs::exists(repo / "new dir" / "inner \xff.txt"));

  // The parent of the repository: the failure comes back as an error, not as an empty status that
  // would look like no changes.
  auto outside = git_status_entries(git, dir.path());
  ASSERT_FALSE(outside);
  EXPECT_THAT(outside.error().message(), ::testing::HasSubstr("not a git repository"));
}

// The s suffix keeps the NULs inside the strings, which would otherwise end at the first one. Some
// literals are split because a digit right after \0 could be read as part of the escape.
TEST(GitReadersParseTest, OddRecords) {
  using namespace std::string_literals;
  // Counts with "+", a binary "-", an overflow, a field without two tabs, a path seen twice, a
  // rename whose fields run out.
  std::string numstat = "+3\t1\ta\0-\t-\tbin\0x\ty\0"s + "99999999999999999999\t2\tbig\0"s + "1\t1\ta\0"s +
                        "4\t0\t\0old\0new\0"s + "2\t2\t\0only-old\0"s;
  // The later "a" replaces the earlier 3 and 1. The number too large to hold becomes 0 while its
  // neighbour 2 is kept. The field with one tab and the rename without a new path are dropped.
  EXPECT_EQ(parse_numstat(numstat),
            (Numstat{{"a", {1, 1}}, {"bin", {0, 0}}, {"big", {0, 2}}, {"new", {4, 0}}}));
  EXPECT_EQ(parse_numstat(""), Numstat{});

  // The score after R or C is cut off and the new path is kept. The final M has no path after it,
  // so it gives no entry.
  std::string names = "R087\0from\0to\0C100\0src\0copy\0A\0added\0M"s;
  EXPECT_THAT(parse_name_status(names),
              ElementsAre(NameStatus{'R', "to"}, NameStatus{'C', "copy"}, NameStatus{'A', "added"}));

  // A rename's source is read as a path, never as a record of its own, however long it is.
  StatusPaths status = parse_status_entries("R  to\0?? looks like a record\0 M work\0M  index\0ab\0"s);
  EXPECT_THAT(status.paths, UnorderedElementsAre("to", "?? looks like a record", "work", "index"));
  EXPECT_THAT(status.worktree_modified, ElementsAre("work"));
}

TEST(GitReadersParseTest, DiffPrefix) {
  // The settings override the user's config, which could otherwise make paths relative, reorder
  // the files or put another program's output in place of the diff.
  EXPECT_EQ(git_diff_prefix(), (GitArgv{"-c", "diff.relative=false", "-c", "diff.orderFile=/dev/null", "diff",
                                        "--no-ext-diff", "--no-textconv", "-z"}));
}

}  // namespace
}  // namespace lumo::workspace
