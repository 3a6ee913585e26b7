// The journalled file operations on real files: each step is in the journal before its change,
// nothing outside the work tree is touched, and a refusal changes nothing in the work tree.
#include "snapshot/JournalledFiles.h"

#include "../workspace/WorkspaceFixture.h"
#include "Matchers.h"
#include "UnchangeableFolder.h"
#include "platform/FileReading.h"
#include "snapshot/RepoPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
namespace step = records::step;
using testing::FailsContaining;
using testing::FailsWith;
using testing::HasValue;
using testing::IsOk;
using testing::read_text;
using testing::UnchangeableFolder;
using testing::write_text;

class JournalledFilesTest : public ::testing::Test {
 protected:
  JournalledFilesTest() {
    fs::create_directories(top);
    auto begun = begin_restore_journal(git_dir, top, records::JsonValue(), {});
    EXPECT_THAT(begun, IsOk());
    journal = std::move(*begun);
  }
  fs::path path(std::string_view rel) { return *check_writable_repo_path(top, rel); }

  testing::TempDir dir;
  fs::path top = dir / "top";
  fs::path git_dir = dir / "top" / ".git";
  RestoreJournal journal;
};

TEST_F(JournalledFilesTest, SavingAsideJournalsTheFileThenMovesIt) {
  write_text(top / "a.txt", "old a");
  write_text(top / "b.txt", "old b");
  journal.held["b.txt"] = Held{Held::Kind::Blob, std::string(40, 'b')};
  journal.hook = [&](const Step& s, std::size_t, StepPoint point) {
    // The file is still in place when its step reaches the journal.
    if (const auto* saved = std::get_if<step::Saved>(&s)) {
      EXPECT_TRUE(fs::exists(saved->full)) << (point == StepPoint::AfterAppend ? "after" : "before");
    }
  };
  auto metadata = *platform::read_metadata_no_follow(top / "a.txt");
  EXPECT_THAT(save_aside(journal, "a.txt", path("a.txt")), HasValue(true));
  EXPECT_THAT(save_aside(journal, "b.txt", path("b.txt")), HasValue(true));
  EXPECT_FALSE(fs::exists(top / "a.txt"));
  EXPECT_EQ(read_text(journal.folder / "saved-1"), "old a");
  EXPECT_EQ(read_text(journal.folder / "saved-2"), "old b");
  ASSERT_EQ(journal.steps.size(), 3u);
  EXPECT_EQ(journal.steps[1], Step(step::Saved{"a.txt", (top / "a.txt").string(), (journal.folder / "saved-1").string(),
                                               5, journal_time(metadata), Held{}}));
  EXPECT_EQ(std::get<step::Saved>(journal.steps[2]).held, (Held{Held::Kind::Blob, std::string(40, 'b')}));
}

TEST_F(JournalledFilesTest, NothingThereIsNothingToSave) {
  EXPECT_THAT(save_aside(journal, "missing.txt", path("missing.txt")), HasValue(false));
  EXPECT_EQ(journal.steps.size(), 1u);
  EXPECT_EQ(journal.saved_count, 0u);
}

// A folder where the snapshot has a file: a clear refusal, nothing journalled, nothing moved.
TEST_F(JournalledFilesTest, AFolderWhereAFileWasIsRefused) {
  write_text((fs::create_directories(top / "a.txt"), top / "a.txt" / "inner"), "kept");
  EXPECT_THAT(save_aside(journal, "a.txt", path("a.txt")), FailsWith("a.txt is a folder here, and the snapshot has a file"));
  EXPECT_EQ(journal.steps.size(), 1u);
  EXPECT_EQ(read_text(top / "a.txt" / "inner"), "kept");
}

// A link that points out of the work tree is moved as itself; what it points to is never touched,
// and nothing is ever written through it.
TEST_F(JournalledFilesTest, ALinkOutOfTheTreeIsMovedAsItself) {
  write_text(dir / "outside.txt", "not the repo's");
  fs::create_symlink(dir / "outside.txt", top / "link");
  fs::create_directory_symlink(dir.path(), top / "dirlink");
  EXPECT_THAT(save_aside(journal, "link", path("link")), HasValue(true));
  EXPECT_THAT(save_aside(journal, "dirlink", path("dirlink")), HasValue(true));
  EXPECT_TRUE(fs::is_symlink(journal.folder / "saved-1"));
  EXPECT_EQ(fs::read_symlink(journal.folder / "saved-2"), dir.path());
  EXPECT_EQ(read_text(dir / "outside.txt"), "not the repo's");
  EXPECT_FALSE(fs::exists(fs::symlink_status(top / "link")));
  EXPECT_EQ(std::get<step::Saved>(journal.steps[1]).len, (dir / "outside.txt").string().size());
}

// On Linux a read-only file moves like any other (its folder decides); it keeps its mode.
TEST_F(JournalledFilesTest, AReadOnlyFileIsMovedAsideWhole) {
  write_text(top / "ro.txt", "read only");
  fs::permissions(top / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_THAT(save_aside(journal, "ro.txt", path("ro.txt")), HasValue(true));
  EXPECT_EQ(read_text(journal.folder / "saved-1"), "read only");
  EXPECT_EQ(fs::status(journal.folder / "saved-1").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A file Lumo may not move: the user's text, and the file stays where it is. The step is already
// in the journal (it always goes first); its copy doesn't exist, which recovery reads as nothing
// to undo.
TEST_F(JournalledFilesTest, AFileThatCantBeMovedStaysWithAClearError) {
  fs::create_directories(top / "locked");
  write_text(top / "locked" / "f.txt", "stay");
  UnchangeableFolder guard(top / "locked");
  if (!guard.ok()) GTEST_SKIP() << "can't make a folder unchangeable here";
  auto saved = save_aside(journal, "locked/f.txt", path("locked/f.txt"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with(
      "locked/f.txt is open in another program, or the system won't let Lumo change it ("))
      << saved.error().message();
  EXPECT_TRUE(saved.error().message().ends_with("). Close it and try again"));
  EXPECT_EQ(read_text(top / "locked" / "f.txt"), "stay");
  EXPECT_FALSE(fs::exists(journal.folder / "saved-1"));
  EXPECT_EQ(journal.saved_count, 1u) << "the failed move still used its number";
  EXPECT_EQ(journal.next_saved_path(), journal.folder / "saved-2");
}

TEST_F(JournalledFilesTest, RecordWroteJournalsSizeAndTime) {
  write_text(top / "new.txt", "12345");
  ASSERT_THAT(record_wrote(journal, "new.txt", top / "new.txt"), IsOk());
  auto metadata = *platform::read_metadata_no_follow(top / "new.txt");
  EXPECT_EQ(journal.steps.back(), Step(step::Wrote{(top / "new.txt").string(), 5, journal_time(metadata)}));
  EXPECT_THAT(record_wrote(journal, "none.txt", top / "none.txt"), FailsContaining("none.txt: lstat "));
}

TEST_F(JournalledFilesTest, MissingFoldersAreJournalledEachBeforeItIsMade) {
  fs::create_directories(top / "a");
  journal.hook = [&](const Step& s, std::size_t, StepPoint) {
    if (const auto* made = std::get_if<step::MadeDir>(&s)) {
      EXPECT_FALSE(fs::exists(made->full));
    }
  };
  ASSERT_THAT(make_missing_dirs(journal, "a/b/c/f.txt", top / "a" / "b" / "c"), IsOk());
  EXPECT_TRUE(fs::is_directory(top / "a" / "b" / "c"));
  ASSERT_EQ(journal.steps.size(), 3u);
  EXPECT_EQ(journal.steps[1], Step(step::MadeDir{(top / "a" / "b").string()}));
  EXPECT_EQ(journal.steps[2], Step(step::MadeDir{(top / "a" / "b" / "c").string()}));
  ASSERT_THAT(make_missing_dirs(journal, "a/b/c/g.txt", top / "a" / "b" / "c"), IsOk());
  EXPECT_EQ(journal.steps.size(), 3u) << "nothing to make";
}

TEST_F(JournalledFilesTest, AFileWhereAFolderMustBeFailsForTheCallersPath) {
  fs::create_directories(top / "a");
  write_text(top / "a" / "b", "a file");
  auto made = make_missing_dirs(journal, "a/b/c/f.txt", top / "a" / "b" / "c");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().message().starts_with("a/b/c/f.txt: mkdir ")) << made.error().message();
  EXPECT_EQ(journal.steps.back(), Step(step::MadeDir{(top / "a" / "b" / "c").string()}));
  EXPECT_EQ(read_text(top / "a" / "b"), "a file");
}

// A link swapped in below the top after the path was checked: no folder is made through it.
TEST_F(JournalledFilesTest, NoFolderIsMadeThroughALink) {
  fs::create_directories(dir / "outside");
  fs::create_symlink(dir / "outside", top / "out");
  EXPECT_THAT(make_missing_dirs(journal, "out/x/f", top / "out" / "x"),
              FailsWith("out/x/f: not a path Lumo will write in a repo"));
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST_F(JournalledFilesTest, MoveReplacesTheTarget) {
  write_text(top / "from", "new");
  write_text(top / "to", "old");
  ASSERT_THAT(move_file(top / "from", top / "to"), IsOk());
  EXPECT_EQ(read_text(top / "to"), "new");
  EXPECT_FALSE(fs::exists(top / "from"));
  EXPECT_FALSE(move_file(top / "from", top / "to"));
}

// Across volumes (the test folder and /dev/shm, where they differ): a read-only file is copied
// and its source removed; a link is not copied and both sides stay.
TEST_F(JournalledFilesTest, MovesAcrossVolumes) {
  struct stat here {}, there {};
  if (::stat(top.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second volume here";
  testing::TempDir dummy;
  const fs::path other = fs::path("/dev/shm") / fs::path(dummy.path()).filename();
  fs::create_directories(other);
  write_text(top / "ro.txt", "read only");
  fs::permissions(top / "ro.txt", fs::perms::owner_read);
  ASSERT_THAT(move_file(top / "ro.txt", other / "ro.txt"), IsOk());
  EXPECT_EQ(read_text(other / "ro.txt"), "read only");
  EXPECT_FALSE(fs::exists(top / "ro.txt"));

  fs::create_symlink("ro.txt", top / "link");
  auto moved = move_file(top / "link", other / "link");
  EXPECT_FALSE(moved);
  EXPECT_TRUE(fs::is_symlink(top / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(other / "link")));
  fs::remove_all(other);
}

}  // namespace
}  // namespace lumo::snapshot
