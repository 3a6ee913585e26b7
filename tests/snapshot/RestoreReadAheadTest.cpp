// What a restore reads ahead while the present files' tree is written: the same differences the
// two trees give, the target's files ready under temporary names, nothing for another target or
// for a target git won't write, and nothing left behind.
#include "snapshot/RestoreReadAhead.h"

#include "Matchers.h"
#include "RestoreFixture.h"
#include "snapshot/RestoreEntryPoints.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::fixture_git;
using testing::IsOk;
using testing::write_text;

std::string shown(const std::vector<TreeChange>& changes) {
  std::string text;
  for (const TreeChange& c : changes)
    text += c.old_mode + " " + c.new_mode + " " + c.old_id + " " + c.new_id + " " + c.status + " " + c.path + "\n";
  return text;
}

class RestoreReadAheadTest : public RestoreTest {
 protected:
  // A snapshot of the present files for a restore to `target`, read ahead for.
  WorktreeSnapshot before_restore(const std::string& target) {
    auto now = snapshot_before_restore(git, repo, "now", {}, target);
    EXPECT_THAT(now, IsOk());
    return now ? std::move(*now) : WorktreeSnapshot{};
  }

  bool ready_folder_left() {
    for (const auto& name : testing::list_names(git_dir()))
      if (name.starts_with(kReadyFolderPrefix)) return true;
    return false;
  }
};

TEST_F(RestoreReadAheadTest, ReadsTheTwoTreesDifferencesAndTheTargetsFiles) {
  write_in(repo / "keep.txt", "same\n");
  write_in(repo / "mod.txt", "before\n");
  write_in(repo / "gone.txt", "here then\n");
  write_in(repo / "script.sh", "#!/bin/sh\n");
  fs::permissions(repo / "script.sh", fs::perms(0755));
  write_in(repo / "kind", "a file then\n");
  fs::create_symlink("keep.txt", repo / "link");
  write_in(repo / "dir" / "deep" / "x.txt", "x1\n");
  testing::commit_all(repo, "first");
  const std::string target = take().commit;
  take();  // the kept index now describes itself: the next snapshot takes the quick way
  const auto then = tree_state(repo);

  write_text(repo / "mod.txt", "after\n");
  fs::remove(repo / "gone.txt");
  fs::permissions(repo / "script.sh", fs::perms(0644));
  fs::remove(repo / "kind");
  fs::create_symlink("mod.txt", repo / "kind");
  fs::remove(repo / "link");
  fs::create_symlink("mod.txt", repo / "link");
  write_in(repo / "dir" / "new.txt", "new\n");
  write_text(repo / "dir" / "deep" / "x.txt", "x2\n");

  WorktreeSnapshot now = before_restore(target);
  ASSERT_TRUE(now.read_ahead);
  EXPECT_EQ(now.read_ahead->result_for(std::string(40, '0')), nullptr);
  const ReadAhead* ahead = now.read_ahead->result_for(target);
  ASSERT_NE(ahead, nullptr);
  const std::vector<TreeChange> expected = changes_to(now, target);
  EXPECT_EQ(shown(ahead->changes), shown(expected));
  EXPECT_EQ(expected.size(), 7u);

  // Each file or link that comes back is ready with the target's bytes and mode.
  std::size_t ready = 0;
  for (const TreeChange& change : ahead->changes) {
    SCOPED_TRACE(change.path);
    const std::optional<ReadyFiles::Ready> ready_file = ahead->files.file_for(change);
    if (change.new_mode == kNoMode) {
      EXPECT_FALSE(ready_file);
      continue;
    }
    ASSERT_TRUE(ready_file);
    EXPECT_EQ(ready_file->full, repo / change.path);
    const std::optional<fs::path> file = ready_file->tmp;
    ++ready;
    const std::string blob = fixture_git(repo, {"cat-file", "blob", change.new_id});
    if (change.new_mode == kLinkMode) {
      EXPECT_EQ(fs::read_symlink(*file).string(), blob);
    } else {
      EXPECT_EQ(testing::read_text(*file), blob);
      struct stat st {};
      ::lstat(file->c_str(), &st);
      EXPECT_EQ((st.st_mode & 0100) != 0, change.new_mode == "100755");
    }
    // Another blob at the same path is not the one that is ready.
    TreeChange other = change;
    other.new_id = std::string(change.new_id.size(), '0');
    EXPECT_FALSE(ahead->files.file_for(other));
  }
  EXPECT_EQ(ready, 6u);

  SnapshotTree current{now.tree, now.filtered, now.hands_off, now.exact_prints};
  current.read_ahead = now.read_ahead;
  auto restored = restore_snapshot_at_head(git, repo, target, current, RemoveUntracked::Yes, records::JsonValue());
  ASSERT_THAT(restored, IsOk());
  EXPECT_FALSE(hash_saved_files(std::move(restored->journal), git));
  EXPECT_EQ(tree_state(repo), then);

  EXPECT_TRUE(ready_folder_left());  // until the snapshot that read ahead goes
  current.read_ahead.reset();
  now.read_ahead.reset();
  EXPECT_FALSE(ready_folder_left());
}

TEST_F(RestoreReadAheadTest, ATargetWithPathsGitWontWriteGivesNothingAndIsRefused) {
  write_in(repo / "README", "hello\n");
  testing::commit_all(repo, "first");
  take();
  take();
  const std::string odd = commit_with_path_git_wont_write();
  write_text(repo / "README", "changed\n");

  WorktreeSnapshot now = before_restore(odd);
  ASSERT_TRUE(now.read_ahead);
  EXPECT_EQ(now.read_ahead->result_for(odd), nullptr);
  SnapshotTree current{now.tree, now.filtered, now.hands_off, now.exact_prints};
  current.read_ahead = now.read_ahead;
  EXPECT_THAT(restore_snapshot_at_head(git, repo, odd, current, RemoveUntracked::Yes, records::JsonValue()),
              testing::FailsContaining("that snapshot holds a path Lumo won't write ("));
  EXPECT_FALSE(fs::exists(repo / "git~1"));
  EXPECT_EQ(testing::read_text(repo / "README"), "changed\n");
  current.read_ahead.reset();
  now.read_ahead.reset();
  EXPECT_FALSE(ready_folder_left());
}

}  // namespace
}  // namespace lumo::snapshot
