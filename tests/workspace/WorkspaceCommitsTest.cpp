/*
 * Runs the commit, push, count, base, listing and author-reset functions against git repositories
 * on disk and checks the results by asking git itself. Each test starts with a project whose main
 * is pushed to an origin and with a worktree on its own branch, lumo/nile. Tests then add commits
 * in that worktree and compare the hashes, counts or messages returned. State builds up within a
 * test, so later expectations depend on the commits, pushes and hooks before them.
 */
#include "workspace/WorkspaceCommits.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"
#include "workspace/WorkspaceBase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::workspace {
namespace {

using records::Workspace;
using testing::FailsWith;
using testing::fixture_git;
using ::testing::HasSubstr;
using testing::HasValue;
using testing::rev_parse;
using testing::write_text;
namespace fs = std::filesystem;

class WorkspaceCommitsTest : public testing::WorkspaceTest {
 protected:
  WorkspaceCommitsTest() {
    testing::add_origin(repo, remote);
    fixture_git(repo, {"push", "-q", "-u", "origin", "main"});
    ws = add_worktree("w1", "nile", "lumo/nile");
  }

  // A commit in the worktree with a new file; extra arguments go before "commit".
  std::string commit(const std::string& file, std::vector<std::string> args = {}) {
    write_text(fs::path(ws.directory) / file, file + "\n");
    fixture_git(ws.directory, {"add", file});
    // Git takes "-c" settings only ahead of the subcommand, so {"-c", "user.email=x"} has to
    // become "-c user.email=x commit -q -m ...".
    args.insert(args.end(), {"commit", "-q", "-m", "add " + file});
    fixture_git(ws.directory, args);
    return rev_parse(ws.directory);
  }

  // The result keeps git's trailing newline, so callers compare with "...\n".
  std::string author_of(const std::string& revision) {
    return fixture_git(ws.directory, {"log", "-1", "--format=%ae", revision});
  }

  // Initialised before the constructor's body runs, which passes it to add_origin.
  fs::path remote = projects / "origin.git";
  Workspace ws;
};

TEST_F(WorkspaceCommitsTest, CommitsEveryChangeOrNothing) {
  const std::string before = rev_parse(ws.directory);
  // Nothing to commit is a success holding false, not an error, and HEAD stays put.
  EXPECT_THAT(commit_all_changes(git, ws.directory, "nothing", std::nullopt), HasValue(false));
  EXPECT_EQ(rev_parse(ws.directory), before);

  // An untracked file, so the commit has to take in new files as well as edits to tracked ones.
  write_text(fs::path(ws.directory) / "new.txt", "new\n");
  EXPECT_THAT(commit_all_changes(git, ws.directory, "-m looks like an option",
                                 "Co-authored-by: Ann <ann@example.com>"),
              HasValue(true));
  EXPECT_EQ(fixture_git(ws.directory, {"show", "--format=", "--name-only", "HEAD"}), "new.txt\n");
  // "%B" ends with the message's own newline and log adds another, hence two at the end. The
  // co-author line is a paragraph of its own, after a blank line.
  EXPECT_EQ(fixture_git(ws.directory, {"log", "-1", "--format=%B"}),
            "-m looks like an option\n\nCo-authored-by: Ann <ann@example.com>\n\n");
  EXPECT_THAT(commit_all_changes(git, ws.directory, "again", std::nullopt), HasValue(false));
}

TEST_F(WorkspaceCommitsTest, PushesTheBranchAndSetsItsUpstream) {
  const std::string tip = commit("a.txt");
  ASSERT_THAT(push_workspace_branch(git, ws.directory, "lumo/nile"), testing::IsOk());
  EXPECT_EQ(rev_parse(remote, "lumo/nile"), tip);
  // "@{u}" resolves only when the branch has an upstream configured.
  EXPECT_EQ(fixture_git(ws.directory, {"rev-parse", "--abbrev-ref", "@{u}"}), "origin/lumo/nile\n");

  // A branch text that reads like an option is a name to git, never "--delete".
  EXPECT_THAT(push_workspace_branch(git, ws.directory, "--delete"), testing::FailsContaining("--delete"));
  EXPECT_EQ(rev_parse(remote, "lumo/nile"), tip);
}

TEST_F(WorkspaceCommitsTest, APushRefusedForTheEmailGetsTheHint) {
  // A pre-receive hook that exits non-zero refuses the whole push, and git passes the hook's
  // stderr on to the pushing side, where the message can be recognised.
  testing::make_executable(
      remote / "hooks" / "pre-receive",
      "#!/bin/sh\necho 'error: GH007: push declined due to email privacy restrictions' >&2\n"
      "exit 1\n");
  commit("a.txt");
  auto pushed = push_workspace_branch(git, ws.directory, "lumo/nile");
  ASSERT_FALSE(pushed);
  const std::string& message = pushed.error().message();
  const std::string hint =
      "\n\nYour git user.email is blocked by GitHub's email privacy setting — set it to your noreply address "
      "(Settings › Emails on GitHub) with: git config --global user.email "
      "\"<id>+<login>@users.noreply.github.com\"";
  EXPECT_THAT(message, HasSubstr("push declined due to email privacy restrictions"));
  ASSERT_TRUE(message.ends_with(hint)) << message;
  // First and last occurrence are at the same place, so the hint was added exactly once.
  EXPECT_EQ(message.find("Your git user.email"), message.rfind("Your git user.email"));
  // Any other refusal is git's message alone.
  testing::make_executable(remote / "hooks" / "pre-receive", "#!/bin/sh\necho 'no thanks' >&2\nexit 1\n");
  // The first push was refused, so the commit is still unpushed and this push reaches the new
  // hook.
  auto refused = push_workspace_branch(git, ws.directory, "lumo/nile");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("no thanks"));
  EXPECT_THAT(refused.error().message(), ::testing::Not(HasSubstr("noreply")));
}

TEST_F(WorkspaceCommitsTest, CommitsAheadOfTheBase) {
  commit("a.txt");
  commit("b.txt");
  EXPECT_EQ(branch_ahead_count(git, ws.directory, "main"), 2u);
  // An unknown base gives no count, which differs from a count of 0.
  EXPECT_EQ(branch_ahead_count(git, ws.directory, "nowhere"), std::nullopt);
  // A base on origin counts against origin's branch, not the local one.
  testing::commit_all(repo, "local only");
  // Never pushed, so only the local branch can serve as this base. Its extra commit isn't in the
  // worktree's history and leaves the count at 2.
  fixture_git(repo, {"branch", "only-here"});
  EXPECT_EQ(branch_ahead_count(git, ws.directory, "main"), 2u);
  EXPECT_EQ(branch_ahead_count(git, ws.directory, "only-here"), 2u);
}

TEST_F(WorkspaceCommitsTest, BasesOfTheWorkspacesOwnCommits) {
  const std::string start = rev_parse(ws.directory);
  EXPECT_EQ(workspace_merge_base(git, ws), start);
  EXPECT_EQ(workspace_rewrite_base(git, ws), start);
  Workspace root = ws;
  root.implicit = true;
  EXPECT_EQ(workspace_merge_base(git, root), std::nullopt);

  // Pushed, then extended: the pushed commit is newer than the base branch's merge base.
  const std::string pushed = commit("a.txt");
  fixture_git(ws.directory, {"push", "-q", "origin", "lumo/nile"});
  commit("b.txt");
  // Commits up to the pushed one count as published: only b.txt's lies after the rewrite base,
  // while the merge base still has both after it.
  EXPECT_EQ(workspace_rewrite_base(git, ws), pushed);
  EXPECT_EQ(workspace_merge_base(git, ws), start);

  // Without any base branch the recorded start commit is the base.
  Workspace lost = ws;
  lost.branch = "gone";
  lost.base_branch = "gone-too";
  lost.base_commit = start;
  EXPECT_EQ(workspace_rewrite_base(git, lost), start);
  lost.base_commit.reset();
  EXPECT_EQ(workspace_rewrite_base(git, lost), std::nullopt);
  // With no base to start from, the list is empty rather than the whole history.
  EXPECT_TRUE(recent_commits(git, lost, "x@y").empty());
}

TEST_F(WorkspaceCommitsTest, RecentCommitsLeaveOutTheFiltersOwn) {
  // Written by the filter's address, committed by another.
  commit("a.txt");
  fixture_git(ws.directory, {"commit", "-q", "--amend", "--no-edit", "--author=F <Filter@Example.com>"});
  const std::string amended = rev_parse(ws.directory);
  // Author and committer are both the filter's address in another case, so this commit is left
  // out: addresses compare without regard to case.
  commit("b.txt", {"-c", "user.email=FILTER@example.com"});
  const std::string other = commit("c.txt", {"-c", "user.email=other@example.com"});

  auto entries = recent_commits(git, ws, "filter@example.com");
  ASSERT_EQ(entries.size(), 2u);
  // Newest first: c.txt's commit comes before the older a.txt's.
  EXPECT_EQ(entries[0], (CommitEntry{other, other.substr(0, 7), "other@example.com", "add c.txt"}));
  // The author is the filter, the committer is not: the committer's address.
  EXPECT_EQ(entries[1], (CommitEntry{amended, amended.substr(0, 7), "test@example.com", "add a.txt"}));
  EXPECT_EQ(commit_entries_to_value(entries)[1].dump(),
            R"({"sha":")" + amended + R"(","short":")" + amended.substr(0, 7) +
                R"(","email":"test@example.com","subject":"add a.txt"})");
}

TEST_F(WorkspaceCommitsTest, ResettingTheAuthors) {
  // Without commits of its own the workspace has nothing to rewrite, which is 0 and not a failure.
  EXPECT_THAT(reset_commit_authors(git, ws), HasValue(0u));

  commit("a.txt", {"-c", "user.email=someone@example.com"});
  commit("b.txt", {"-c", "user.email=someone@example.com"});
  // Left uncommitted on purpose: the rewrite has to work with a changed file present and keep its
  // text.
  write_text(fs::path(ws.directory) / "README", "edited, not committed\n");
  EXPECT_THAT(reset_commit_authors(git, ws), HasValue(2u));
  EXPECT_EQ(author_of("HEAD"), "test@example.com\n");
  EXPECT_EQ(author_of("HEAD~1"), "test@example.com\n");
  EXPECT_EQ(testing::read_text(fs::path(ws.directory) / "README"), "edited, not committed\n");

  // A rebase that fails is aborted: the branch is as it was.
  commit("c.txt", {"-c", "user.email=someone@example.com"});
  const std::string before = rev_parse(ws.directory);
  // Linked worktrees share the main repository's hooks, so this one also runs for commits made in
  // the worktree.
  testing::make_executable(repo / ".git" / "hooks" / "pre-commit", "#!/bin/sh\nexit 1\n");
  EXPECT_THAT(reset_commit_authors(git, ws), testing::FailsContaining("rewrite failed: "));
  EXPECT_EQ(rev_parse(ws.directory), before);
  // HEAD is detached during a rebase and this would print an empty line; the name shows that the
  // branch is checked out again.
  EXPECT_EQ(fixture_git(ws.directory, {"branch", "--show-current"}), "lumo/nile\n");
  // With the hook gone, the next refusal can come only from the rebase check.
  fs::remove(repo / ".git" / "hooks" / "pre-commit");

  // An unfinished rebase is left alone.
  std::string git_dir = fixture_git(ws.directory, {"rev-parse", "--absolute-git-dir"});
  // Drops the newline git prints, which would otherwise become part of the path.
  git_dir.pop_back();
  // The folder goes in the worktree's own git directory, not the project's .git, and even empty it
  // counts as a rebase under way.
  fs::create_directories(fs::path(git_dir) / "rebase-merge");
  EXPECT_THAT(reset_commit_authors(git, ws), FailsWith("a rebase is already in progress"));
  EXPECT_EQ(rev_parse(ws.directory), before);
}

}  // namespace
}  // namespace lumo::workspace
