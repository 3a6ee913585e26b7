#include "workspace/WorkTreeWatch.h"

#include "Eventually.h"
#include "Matchers.h"
#include "ScopedEnv.h"
#include "SnapshotFixture.h"
#include "snapshot/Services.h"
#include "workspace/TurnCheckpoints.h"
#include "workspace/TurnDiff.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <functional>

namespace lumo::workspace {
namespace {

namespace fs = std::filesystem;
using testing::commit_all;
using testing::fixture_git;

// The file with its folders.
void put_tree_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  testing::write_text(path, text);
}

// The watch as the snapshots see it, counting the questions it answered with changes.
class CountingSource final : public WorkTreeChangeSource {
 public:
  explicit CountingSource(WorkTreeChangeSource& inner) : m_inner(inner) {}
  std::optional<WorkTreeChanges> changes_since(const fs::path& top, std::chrono::steady_clock::time_point since) override {
    auto changes = m_inner.changes_since(top, since);
    if (changes) ++answered;
    return changes;
  }
  bool caught_up(const fs::path& top) override { return m_inner.caught_up(top); }
  std::atomic<int> answered{0};

 private:
  WorkTreeChangeSource& m_inner;
};

// A source that says nothing changed: where the snapshot trusts it, a change is missed.
class NothingChanged final : public WorkTreeChangeSource {
 public:
  std::optional<WorkTreeChanges> changes_since(const fs::path& top, std::chrono::steady_clock::time_point since) override {
    return WorkTreeChanges{top, since, std::chrono::steady_clock::now(), {}};
  }
  bool caught_up(const fs::path&) override { return true; }
};

class WorkTreeWatchTest : public testing::SnapshotWorkspaceTest {
 protected:
  // The tree of the folder's files now through `context`.
  std::string tree_now(const SnapshotContext& context, const fs::path& folder) {
    auto tree = context.snapshots.snapshot_worktree_tree(folder, git.identity_env());
    EXPECT_TRUE(tree) << tree.error().message();
    return tree ? *tree : "";
  }
  std::string checkpoint(const SnapshotContext& context, const fs::path& folder) {
    auto commit = take_worktree_snapshot(context, folder, "checkpoint");
    EXPECT_TRUE(commit) << commit.error().message();
    return commit ? *commit : "";
  }

  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "config").string()};
  // The tests count the questions the watch answered: each waits for the watcher as long as a
  // loaded machine needs, not the moment a snapshot gives it.
  WorkTreeWatch watch{base::Clock::system(), log, 16, {}, testing::kEventuallyLimit};
  CountingSource counted{watch};
  std::unique_ptr<SnapshotServices> watched_services = snapshot::make_snapshot_services(git, data, counted);
  SnapshotContext watched{data, git, *watched_services};
};

// Each edit as an agent's turn makes it: a checkpoint through the watched snapshots, the edit, and
// the turn's files through them; the same as a walk of the whole tree finds, whether the watch's
// list stood in for the walk or could not.
TEST_F(WorkTreeWatchTest, ATurnsFilesFromTheWatchAreTheWholeWalksFiles) {
  put_tree_file(repo / ".gitignore", "*.log\n");
  put_tree_file(repo / "src" / "main.c", "int main() {}\n");
  put_tree_file(repo / "old" / "a.txt", "a\n");
  put_tree_file(repo / "old" / "b.txt", "b\n");
  put_tree_file(repo / "run.sh", "echo run\n");
  put_tree_file(repo / "link-me.txt", "target\n");
  put_tree_file(repo / "gone.txt", "bye\n");
  commit_all(repo, "files");
  put_tree_file(repo / "kept.log", "ignored\n");
  // The first snapshots make the kept index, walk it and start the watch of the tree.
  for (int i = 0; i < 3; ++i) (void)checkpoint(watched, repo);

  struct Edit {
    const char* what;
    std::function<void()> make;
    bool list_stands_in;  // whether the watch's list can stand in for the walk
  };
  const std::vector<Edit> edits = {
      {"a tracked file edited", [&] { put_tree_file(repo / "src" / "main.c", "int main() { return 1; }\n"); }, true},
      {"a file in new folders", [&] { put_tree_file(repo / "new" / "deep" / "n.txt", "n\n"); }, true},
      {"a tracked file removed", [&] { fs::remove(repo / "gone.txt"); }, true},
      {"a folder renamed", [&] { fs::rename(repo / "old", repo / "older"); }, true},
      {"an ignored file written", [&] { put_tree_file(repo / "build.log", "log\n"); }, true},
      {"a file made executable",
       [&] { fs::permissions(repo / "run.sh", fs::perms::owner_exec, fs::perm_options::add); }, true},
      {"a file replaced by a link",
       [&] {
         fs::remove(repo / "link-me.txt");
         fs::create_symlink("run.sh", repo / "link-me.txt");
       },
       true},
      {"an ignore rule dropped", [&] { put_tree_file(repo / ".gitignore", "\n"); }, false},
      {"more files than a status takes",
       [&] {
         for (int i = 0; i < 1200; ++i) put_tree_file(repo / "many" / fmt::format("f{}.txt", i), "x\n");
       },
       false},
      {"more files than the watch keeps",
       [&] {
         for (int i = 0; i < 5100; ++i) put_tree_file(repo / "more" / fmt::format("f{}.txt", i), "y\n");
       },
       false},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    const std::string before = checkpoint(watched, repo);
    edit.make();
    const int answered = counted.answered.load();
    const std::vector<ChangedFile> files = compute_turn_diff(watched, repo, before, std::nullopt);
    if (edit.list_stands_in) {
      EXPECT_GT(counted.answered.load(), answered);
    }
    // The whole walk, after the watched snapshot, finds the same.
    EXPECT_EQ(files, compute_turn_diff(snap, repo, before, std::nullopt));
    EXPECT_EQ(files.empty(), std::string_view(edit.what) == "an ignored file written");
  }
}

// What changes outside the files a watch can see (git's own folder, the user's settings) still
// shows: the list is trusted only while HEAD and the ignore files outside the tree are as the last
// walk found them. A source that says nothing changed shows where it is trusted.
TEST_F(WorkTreeWatchTest, ChangesOutsideTheWatchedFilesStillShow) {
  NothingChanged nothing;
  std::unique_ptr<SnapshotServices> trusting_services = snapshot::make_snapshot_services(git, data, nothing);
  SnapshotContext trusting{data, git, *trusting_services};
  put_tree_file(repo / ".gitignore", "*.log\n");
  commit_all(repo, "ignore");
  put_tree_file(repo / "secret.txt", "s\n");
  put_tree_file(repo / "user.tmp", "u\n");
  put_tree_file(repo / "forced.log", "f\n");
  put_tree_file(dir / "config" / "git" / "ignore", "*.tmp\n");
  for (int i = 0; i < 2; ++i) (void)tree_now(snap, repo);

  // Trusted: a file written meanwhile is missed, as it is meant to be.
  const std::string walked = tree_now(snap, repo);
  put_tree_file(repo / "unseen.txt", "u\n");
  EXPECT_EQ(tree_now(trusting, repo), walked);
  EXPECT_NE(tree_now(snap, repo), walked);

  struct Outside {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Outside> changes = {
      {"the repository's exclude file", [&] { put_tree_file(repo / ".git" / "info" / "exclude", "secret.txt\n"); }},
      {"the user's ignore file", [&] { put_tree_file(dir / "config" / "git" / "ignore", "\n"); }},
      // An ignored file committed: HEAD now holds it, so the tree must.
      {"HEAD", [&] {
         fixture_git(repo, {"add", "-f", "forced.log"});
         fixture_git(repo, {"commit", "-q", "-m", "forced"});
       }},
  };
  for (const Outside& change : changes) {
    SCOPED_TRACE(change.what);
    const std::string before = tree_now(snap, repo);
    change.make();
    const std::string seen = tree_now(trusting, repo);
    EXPECT_NE(seen, before);
    EXPECT_EQ(seen, tree_now(snap, repo));
  }
}

TEST_F(WorkTreeWatchTest, WithoutAWatcherEverySnapshotWalks) {
  WorkTreeWatch broken(base::Clock::system(), log, 16, [](platform::NoticeHandler, base::Logger&) {
    return Result<std::unique_ptr<platform::FolderWatcher>>(Error("no watches left"));
  });
  std::unique_ptr<SnapshotServices> services_without = snapshot::make_snapshot_services(git, data, broken);
  SnapshotContext without{data, git, *services_without};
  for (int i = 0; i < 3; ++i) (void)checkpoint(without, repo);
  const std::string before = checkpoint(without, repo);
  put_tree_file(repo / "README", "changed\n");
  EXPECT_EQ(compute_turn_diff(without, repo, before, std::nullopt), (std::vector<ChangedFile>{{"README", "M", 1, 1}}));
  EXPECT_TRUE(logged("[lumo] work trees can't be watched (no watches left); snapshots look at every file"));
  EXPECT_FALSE(broken.changes_since(repo, std::chrono::steady_clock::now()));
}

// Waiting for the watch asks it nothing: a question about an earlier moment still gets what changed
// since then, where a question about a later moment has given that up.
TEST_F(WorkTreeWatchTest, WaitingForTheWatchKeepsTheChangesForAnEarlierQuestion) {
  const fs::path unwatched = dir / "unwatched";
  fs::create_directories(unwatched);
  EXPECT_FALSE(watch.caught_up(unwatched));
  EXPECT_FALSE(watch.changes_since(repo, std::chrono::steady_clock::now()));  // watched from now on
  const auto before = std::chrono::steady_clock::now();
  put_tree_file(repo / "written.txt", "w\n");
  const std::string written = (fs::canonical(repo) / "written.txt").string();
  // Caught up once the watcher has read the write's notice.
  ASSERT_TRUE(testing::eventually([&] { return watch.caught_up(repo); }));
  const std::optional<WorkTreeChanges> earlier = watch.changes_since(repo, before);
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->paths, std::vector<std::string>{written});

  put_tree_file(repo / "written.txt", "again\n");
  ASSERT_TRUE(testing::eventually([&] {
    auto now = watch.changes_since(repo, std::chrono::steady_clock::now());
    return now && now->paths.empty();
  }));
  EXPECT_FALSE(watch.changes_since(repo, before));
}

}  // namespace
}  // namespace lumo::workspace
