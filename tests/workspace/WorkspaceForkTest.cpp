#include "workspace/WorkspaceFork.h"

#include "Matchers.h"
#include "SnapshotFixture.h"
#include "platform/DataFolder.h"
#include "store/WorkspaceStore.h"
#include "workspace/TurnCheckpoints.h"

#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

namespace fs = std::filesystem;
using testing::commit_all;
using testing::FailsWith;
using testing::fixture_git;
using testing::read_text;
using testing::rev_parse;
using testing::write_text;

// Puts a commit's tree over the folder with git itself, and records what it was asked.
class GitRestorePutBack final : public FilePutBack {
 public:
  // `--worktree` without `--staged` writes the files and leaves the index alone, so the restored
  // work shows up as unstaged changes. The arguments are kept before the failure check, so a
  // failing call is recorded too.
  Result<std::vector<std::string>> put_back_files(const fs::path& folder, std::string_view commit,
                                                  const std::set<std::string>& eol, bool exact) override {
    asked_eol = eol;
    asked_exact = exact;
    if (fail) return Error(*fail);
    fixture_git(folder, {"restore", "--source", std::string(commit), "--worktree", "--", "."});
    return std::vector<std::string>{"a note"};
  }

  std::set<std::string> asked_eol;
  // Starts as true so that finding false after a fork proves that the call was made and passed
  // false.
  bool asked_exact = true;
  std::optional<std::string> fail;
};

class WorkspaceForkTest : public testing::SnapshotWorkspaceTest {
 protected:
  // Saves `folder_to_save` as a turn of the chat `sid` and gives the checkpoint's commit id. The
  // save yields only a number, so the commit is looked up in the list read back from the data
  // folder.
  std::string checkpoint(const fs::path& folder_to_save, const std::string& sid) {
    auto n = save_turn_checkpoint(snap, locks, folder, sid, folder_to_save, "turn");
    EXPECT_TRUE(n && *n) << (n ? "no checkpoint" : n.error().message());
    return *checkpoint_commit(read_checkpoints(data, folder, sid), **n);
  }
  std::string worktrees() { return fixture_git(repo, {"worktree", "list", "--porcelain"}); }
  platform::ProjectDir project() { return *data.resolve_project(folder); }
  // Names only, without commit ids: a comparison notices a branch that was added or removed.
  std::string branches() { return fixture_git(repo, {"for-each-ref", "--format=%(refname)", "refs/heads/"}); }

  CheckpointLocks locks;
  GitRestorePutBack put_back;
  // Declared after `put_back` because members are initialised in the order of declaration.
  ForkContext fork{snap, put_back};
};

TEST_F(WorkspaceForkTest, ForkOfTheRootAtACheckpointSurvivesGarbageCollection) {
  write_text(repo / "README", "changed in the turn\n");
  write_text(repo / "new.txt", "untracked\n");
  // The tip before "later" is committed. The checkpoint is taken on top of it, so this is the
  // commit the fork's branch must start from.
  const std::string head = rev_parse(repo);
  const std::string commit = checkpoint(repo, add_chat("main"));
  // The work goes on after the checkpoint; the fork must not see it.
  write_text(repo / "README", "later\n");
  commit_all(repo, "later");
  gc_now();

  ASSIGN_OR_FAIL(auto forked, create_fork_workspace(fork, project(), commit, root_workspace()));
  const records::Workspace& w = forked.workspace;
  EXPECT_EQ(forked.notes, std::vector<std::string>{"a note"});
  EXPECT_FALSE(put_back.asked_exact);
  EXPECT_EQ(read_text(fs::path(w.directory) / "README"), "changed in the turn\n");
  EXPECT_EQ(read_text(fs::path(w.directory) / "new.txt"), "untracked\n");
  EXPECT_TRUE(fs::is_directory(fs::path(w.directory) / ".context"));
  // The fork stands on the checkpoint's parent, not on the checkpoint itself, so the turn's edits
  // are uncommitted work there, as they were in the source.
  EXPECT_EQ(rev_parse(w.directory), head);
  EXPECT_EQ(w.branch, *w.branch_prefix + w.name);
  EXPECT_EQ(rev_parse(repo, "refs/heads/" + w.branch), head);
  EXPECT_EQ(w.base_branch, "main");
  EXPECT_EQ(w.base_commit, head);  // the merge base of main and the checkpoint's parent
  EXPECT_EQ(w.state, "active");
  EXPECT_FALSE(w.implicit);
  EXPECT_EQ(w.created, 1'750'000'000'000u);
  EXPECT_EQ(w.updated, 1'750'000'000'000u);
  EXPECT_EQ(store::load_workspace(data, folder, w.id), w);
  // The source is untouched.
  EXPECT_EQ(read_text(repo / "README"), "later\n");
}

TEST_F(WorkspaceForkTest, ForkOfAWorkspaceTakesItsBaseAndItsWorkTreeOnlyChanges) {
  records::Workspace source = add_worktree("source");
  const fs::path src = source.directory;
  write_text(src / "README", "edited, not staged\n");
  // A snapshot without a line-ending list: the one of the checkpoint with that line taken out.
  const std::string full = checkpoint(src, add_chat(source.id));
  const std::string text = fixture_git(repo, {"cat-file", "commit", full});
  std::string stripped;
  // Copies the commit text line by line, each with its newline. For "a\nb", `end` is 1, the line
  // is "a\n" and `at` becomes 2; then no newline is found, the rest "b" is taken and `at` becomes
  // the size, which ends the loop.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    if (!line.starts_with("Lumo-Snapshot-Eol-Edits:")) stripped += line;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  write_text(dir / "commit.txt", stripped);
  // Writes the edited text as a new commit object with the same tree and parent but another id.
  // Git prints the id with a newline, which must go before the id is used.
  std::string commit =
      fixture_git(repo, {"hash-object", "-t", "commit", "-w", (dir / "commit.txt").string()});
  commit.pop_back();
  // Makes sure the test reaches the case it is for: the commit still reads as a snapshot's scope,
  // but no longer as a complete snapshot commit.
  ASSERT_TRUE(services->read_snapshot_scope(repo, commit));
  ASSERT_FALSE(services->read_snapshot_commit(repo, commit));

  ASSIGN_OR_FAIL(auto forked, create_fork_workspace(fork, project(), commit, source));
  // The commit no longer lists README, yet it is still handed over for the put-back.
  EXPECT_EQ(put_back.asked_eol, std::set<std::string>{"README"});
  EXPECT_EQ(forked.workspace.base_branch, "main");
  EXPECT_EQ(forked.workspace.base_commit, rev_parse(repo, "main"));
  EXPECT_EQ(read_text(fs::path(forked.workspace.directory) / "README"), "edited, not staged\n");
}

TEST_F(WorkspaceForkTest, BadCheckpointsChangeNothing) {
  write_text(repo / "README", "second\n");
  // The second commit gives "main^" a commit to name, so its refusal below is about the form of
  // the argument and not about a failed lookup.
  commit_all(repo, "second");
  const std::string before_trees = worktrees();
  const std::string before_branches = branches();
  // Has the form of a full commit id but names no object in the repository.
  const std::string missing = "0123456789abcdef0123456789abcdef01234567";
  EXPECT_FALSE(create_fork_workspace(fork, project(), missing, root_workspace()));
  EXPECT_THAT(create_fork_workspace(fork, project(), rev_parse(repo), root_workspace()),
              FailsWith(rev_parse(repo) + " isn't a snapshot Lumo took"));
  // Git itself would resolve "HEAD" and "main^" and could take "--orphan" for an option; each must
  // be refused before it is used as a commit.
  for (std::string bad : {"", "HEAD", "--orphan", "main^"})
    EXPECT_THAT(create_fork_workspace(fork, project(), bad, root_workspace()), FailsWith("not a checkpoint"))
        << bad;
  const fs::path plain = dir / "plain";
  fs::create_directories(plain);
  EXPECT_THAT(create_fork_workspace(fork, *data.resolve_project(plain.string()), missing, root_workspace()),
              FailsWith("not a git repository"));
  EXPECT_EQ(worktrees(), before_trees);
  EXPECT_EQ(branches(), before_branches);
  EXPECT_TRUE(store::list_workspaces(data, folder).empty());
}

TEST_F(WorkspaceForkTest, FailedPutBackLeavesNoWorktreeBranchOrRecord) {
  const std::string commit = checkpoint(repo, add_chat("main"));
  // Listed after the checkpoint is taken, so a difference at the end can come only from the fork.
  const std::string before_trees = worktrees();
  const std::string before_branches = branches();
  // The put-back works inside the new worktree, so by the time it fails the worktree and its
  // branch exist and have to be undone.
  put_back.fail = "README can't be written";
  EXPECT_THAT(create_fork_workspace(fork, project(), commit, root_workspace()),
              FailsWith("Fork couldn't finish: README can't be written"));
  EXPECT_EQ(worktrees(), before_trees);
  EXPECT_EQ(branches(), before_branches);
  EXPECT_TRUE(store::list_workspaces(data, folder).empty());
}

}  // namespace
}  // namespace lumo::workspace
