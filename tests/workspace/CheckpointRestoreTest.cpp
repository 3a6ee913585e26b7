#include "workspace/CheckpointRestore.h"

#include "Matchers.h"
#include "RestoreFixture.h"
#include "UnchangeableFolder.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "workspace/TurnCheckpoints.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace lumo::workspace {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::commit_all;
using testing::FailsWith;
using testing::files_below;
using testing::fixture_git;
using testing::rev_parse;
using testing::put_file;
using Files = std::map<std::string, std::string>;

// A worktree "w1" with a chat whose first checkpoint holds committed, edited and untracked files
// and an ignored one; after it, the files change in every way.
class CheckpointRestoreTest : public testing::RestoreTest {
 protected:
  CheckpointRestoreTest() {
    workspace = add_worktree("w1");
    wt = workspace.directory;
    sid = add_chat("w1");
    put_file(wt / ".gitignore", "*.log\n");
    commit_all(wt, "ignore logs");
    put_file(wt / "README", "edited before the turn\n");
    put_file(wt / "draft.txt", "untracked\n");
    at_checkpoint = files_below(wt);
    auto saved = save_turn_checkpoint(snapshots, locks, folder, sid, wt, "first request");
    EXPECT_TRUE(saved && *saved == 1u) << (saved ? "" : saved.error().message());
    put_file(wt / "README", "the agent's change\n");
    fs::remove(wt / "draft.txt");
    put_file(wt / "made" / "by-agent.txt", "new\n");
    put_file(wt / "build.log", "ignored\n");
    before_revert = files_below(wt);
  }

  std::vector<std::string> refs(const std::string& prefix) {
    std::vector<std::string> names;
    std::string listing = fixture_git(repo, {"for-each-ref", "--format=%(refname)", prefix});
    for (std::size_t at = 0; at < listing.size();) {
      std::size_t end = listing.find('\n', at);
      names.push_back(listing.substr(at, end - at));
      at = end + 1;
    }
    return names;
  }

  SnapshotContext snapshots{data, git, *services};
  CheckpointLocks locks;
  records::Workspace workspace;
  fs::path wt;
  std::string sid;
  Files at_checkpoint;
  Files before_revert;
};

TEST_F(CheckpointRestoreTest, RevertPutsTheCheckpointBackAndKeepsWhatWasThere) {
  const auto checkpoint = checkpoint_commit(read_checkpoints(data, folder, sid), 1);
  ASSERT_TRUE(checkpoint);
  EXPECT_THAT(revert_to_checkpoint(restores, folder, sid, wt, 1), testing::HasValue(*checkpoint));
  Files expected = at_checkpoint;
  expected["build.log"] = "ignored\n";  // git ignores it: a revert leaves it
  EXPECT_EQ(files_below(wt), expected);

  // The files from before the revert stay in a snapshot under a revert ref of their own.
  const auto kept = refs("refs/lumo-revert/" + sid + "/");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].size(), ("refs/lumo-revert/" + sid + "/1-").size() + 36);
  EXPECT_EQ(fixture_git(repo, {"show", kept[0] + ":made/by-agent.txt"}), "new\n");
  EXPECT_EQ(fixture_git(repo, {"log", "-1", "--format=%s", kept[0]}), "lumo revert " + sid + " #1\n");
  // The chat is cut back before the checkpoint.
  EXPECT_TRUE(read_checkpoints(data, folder, sid).empty());
}

TEST_F(CheckpointRestoreTest, RefusalsChangeNothing) {
  EXPECT_THAT(revert_to_checkpoint(restores, folder, sid, wt, 7), FailsWith("no such checkpoint"));
  EXPECT_THAT(revert_to_checkpoint(restores, folder, "../x", wt, 1), FailsWith("invalid chat id"));

  turns.folders = {wt / "made"};
  EXPECT_THAT(revert_to_checkpoint(restores, folder, sid, wt, 1),
              FailsWith("Revert couldn't finish: An agent is working in this folder — wait until it's done."));

  // A lock git left behind stops the revert before anything is saved.
  turns.folders = {repo};  // the project folder is another worktree of the repository
  const fs::path lock = fs::path(rev_parse(wt, "--git-dir")) / "index.lock";
  put_file(lock, "");
  EXPECT_THAT(revert_to_checkpoint(restores, folder, sid, wt, 1),
              FailsWith("Revert couldn't finish: " + lock.string() +
                        ": File exists. Another git process is running in this repo, or one crashed and left it "
                        "behind"));
  fs::remove(lock);
  EXPECT_TRUE(refs("refs/lumo-revert/").empty());
  EXPECT_EQ(files_below(wt), before_revert);
}

// The system refusing a file the revert must take away: the words say so, the error keeps the
// system's kind on its way up, and the files stay as they were.
TEST_F(CheckpointRestoreTest, AFileTheSystemWontLetGoStopsTheRevertWithItsKind) {
  testing::UnchangeableFolder guard(wt / "made");
  if (!guard.ok()) GTEST_SKIP() << "can't make a folder unchangeable here";
  auto reverted = revert_to_checkpoint(restores, folder, sid, wt, 1);
  ASSERT_FALSE(reverted);
  EXPECT_THAT(
      reverted.error().message(),
      ::testing::StartsWith("Revert couldn't finish: made/by-agent.txt is open in another program, or the "
                            "system won't let Lumo change it ("));
  EXPECT_EQ(reverted.error().kind(), base::ErrorKind::PermissionDenied);
  EXPECT_EQ(files_below(wt), before_revert);
}

TEST_F(CheckpointRestoreTest, AKeepRefGitWontWriteTakesTheRevertBack) {
  // The ref goes in while the files go back: git's refusal must leave the files as they were.
  put_file(repo / ".git" / "refs" / "lumo-revert", "a file where a folder of refs should be\n");
  auto reverted = revert_to_checkpoint(restores, folder, sid, wt, 1);
  ASSERT_FALSE(reverted);
  EXPECT_TRUE(reverted.error().message().starts_with("Revert couldn't finish: ")) << reverted.error().message();
  EXPECT_EQ(files_below(wt), before_revert);
  EXPECT_EQ(read_checkpoints(data, folder, sid).size(), 1u);
  for (const auto& name : testing::list_names(fs::path(rev_parse(wt, "--git-dir"))))
    EXPECT_FALSE(name.starts_with("lumo-restore-")) << name;
}

// A chat in the project folder itself, a repository whose earlier snapshots the snapshot code
// knows: its revert reads the present files through the kept index and writes their tree and
// commit while the files go back.
class KnownRepoRevertTest : public testing::RestoreTest {
 protected:
  KnownRepoRevertTest() {
    sid = add_chat("");
    put_file(repo / "a.txt", "a at the checkpoint\n");
    put_file(repo / "dir" / "b.txt", "b at the checkpoint\n");
    // Two snapshots first: the kept index exists and knows itself, as after a chat's earlier turns.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(take_worktree_snapshot(snapshots, repo, "earlier"));
    auto saved = save_turn_checkpoint(snapshots, locks, folder, sid, repo, "request");
    EXPECT_TRUE(saved && *saved == 1u) << (saved ? "" : saved.error().message());
    at_checkpoint = files_below(repo);
  }

  SnapshotContext snapshots{data, git, *services};
  CheckpointLocks locks;
  std::string sid;
  Files at_checkpoint;
};

TEST_F(KnownRepoRevertTest, TheFilesComeBackAndTheSnapshotOfWhatWasThereHoldsThem) {
  const auto checkpoint = checkpoint_commit(read_checkpoints(data, folder, sid), 1);
  ASSERT_TRUE(checkpoint);
  put_file(repo / "a.txt", "a changed\n");
  fs::remove(repo / "dir" / "b.txt");
  put_file(repo / "dir" / "c.txt", "c made\n");
  const Files before_revert = files_below(repo);

  ASSERT_TRUE(revert_to_checkpoint(restores, folder, sid, repo, 1));
  EXPECT_EQ(files_below(repo), at_checkpoint);
  // The snapshot of what was there holds exactly the files from before the revert.
  const std::string kept = fixture_git(repo, {"for-each-ref", "--format=%(refname)", "refs/lumo-revert/"});
  ASSERT_FALSE(kept.empty());
  const std::string ref = kept.substr(0, kept.find('\n'));
  std::string listed;
  for (const auto& [path, text] : before_revert) {
    listed += path + "\n";
    EXPECT_EQ(fixture_git(repo, {"show", ref + ":" + path}), text) << path;
  }
  EXPECT_EQ(fixture_git(repo, {"ls-tree", "-r", "--name-only", ref}), listed);
  // The kept index followed it: the next snapshot holds the files as they are back.
  ASSIGN_OR_FAIL(const std::string now, take_worktree_snapshot(snapshots, repo, "after"));
  EXPECT_EQ(rev_parse(repo, now + "^{tree}"), rev_parse(repo, *checkpoint + "^{tree}"));
}

TEST_F(KnownRepoRevertTest, ASnapshotWithAPathGitWontWriteIsRefusedWhileItsTreeIsWritten) {
  // A checkpoint whose snapshot names a path git won't write: what the restore read ahead can't
  // be used, so the restore waits for the present files' tree and refuses.
  auto line = [](std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  const std::string blob = line(fixture_git(repo, {"hash-object", "-w", "a.txt"}));
  fixture_git(repo, {"-c", "core.protectNTFS=false", "update-index", "--add", "--cacheinfo",
                     "100644," + blob + ",git~1/config"});
  const std::string tree = line(fixture_git(repo, {"write-tree"}));
  fixture_git(repo, {"read-tree", "HEAD"});
  const std::string odd =
      line(fixture_git(repo, {"commit-tree", tree, "-p", "HEAD", "-m", "odd", "-m", "Lumo-Snapshot: exact"}));
  put_file(*store::session_dir(data, folder, sid) / "checkpoints.jsonl",
           testing::read_text(*store::session_dir(data, folder, sid) / "checkpoints.jsonl") +
               ordered_json{{"n", 2}, {"commit", odd}, {"ts", 1}}.dump() + "\n");
  put_file(repo / "a.txt", "a changed\n");
  const Files before_revert = files_below(repo);

  EXPECT_THAT(revert_to_checkpoint(restores, folder, sid, repo, 2),
              testing::FailsContaining("that snapshot holds a path Lumo won't write ("));
  EXPECT_EQ(files_below(repo), before_revert);
  EXPECT_FALSE(fs::exists(repo / "git~1"));
}

TEST_F(CheckpointRestoreTest, PlainCommitCheckpointsComeBackThroughGit) {
  ordered_json op = {{"kind", "revert"}, {"folder", folder}, {"sid", sid}, {"n", 9}};
  const std::string head = rev_parse(wt);
  ASSIGN_OR_FAIL(auto submodules, restore_to_checkpoint(restores, wt, head, "lumo test", "refs/lumo-test/keep", op));
  EXPECT_TRUE(submodules.empty());
  // git's restore and clean: the untracked file goes, the ignored one stays.
  EXPECT_EQ(files_below(wt), (Files{{".gitignore", "*.log\n"}, {"README", "hello\n"}, {"build.log", "ignored\n"}}));
  EXPECT_EQ(op["held"], rev_parse(repo, "refs/lumo-test/keep"));
  EXPECT_EQ(op["keep"], "refs/lumo-test/keep");
  EXPECT_EQ(op["notes"], ordered_json::array());
}

TEST_F(CheckpointRestoreTest, FilesMadeAfterTheUndo) {
  const ordered_json op = {{"kind", "redo"}, {"folder", folder}, {"sid", sid}, {"n", 1}};
  // draft.txt was at the checkpoint; made/by-agent.txt still exists; gone.txt was made after.
  EXPECT_THAT(files_made_after_undo(restores, wt, op, {"draft.txt", "made/by-agent.txt", "gone.txt"}),
              testing::HasValue(std::vector<std::string>{"gone.txt"}));
  EXPECT_THAT(files_made_after_undo(restores, wt, op, {"made/by-agent.txt"}),
              testing::HasValue(std::vector<std::string>{}));
}

TEST_F(CheckpointRestoreTest, TwoRevertsOfOneWorkspaceRunOneAfterTheOther) {
  auto saved = save_turn_checkpoint(snapshots, locks, folder, sid, wt, "second request");
  ASSERT_TRUE(saved);
  Result<std::string> first = Error("not run"), second = Error("not run");
  std::thread one([&] { first = revert_to_checkpoint(restores, folder, sid, wt, 2); });
  std::thread two([&] { second = revert_to_checkpoint(restores, folder, sid, wt, 2); });
  one.join();
  two.join();
  // Whichever ran second found checkpoint 2 cut away by the first.
  EXPECT_TRUE(first.has_value() != second.has_value());
  EXPECT_EQ(files_below(wt), before_revert);
}

}  // namespace
}  // namespace lumo::workspace
