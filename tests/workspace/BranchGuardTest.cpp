/*
 * Tests how a chat's work is kept on the branch made for it, using real repositories.
 * check_branch_merged looks at which branch the worktree is on and moves the work back if nothing
 * would be lost; guard_chat_branch starts the chat's branch again from the base after a merge;
 * adopt_agent_branch takes over another branch's work even when the chat's branch has commits of
 * its own. The first returns its entry for the caller to append and leaves a note in BranchNotes,
 * while the other two write to the transcript themselves. The saved workspace record ties them
 * together: it names the chat's branch and carries the merge mark.
 */
#include "workspace/BranchGuard.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"
#include "store/Transcript.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::workspace {
namespace {

using nlohmann::ordered_json;
using testing::add_origin;
using testing::commit_all;
using testing::fixture_git;
using testing::FailsWith;
using testing::rev_parse;
using testing::write_text;

// A project with the worktree "w1" on "lumo/w1" and a chat working in it.
class BranchGuardTest : public testing::WorkspaceTest {
 protected:
  BranchGuardTest() {
    workspace = add_worktree("w1");
    wt = workspace.directory;
    sid = add_chat("w1");
  }

  // The content is the file's name and a newline. The squash tests write that same content on
  // main, so the texts must stay equal.
  void commit_in_worktree(const std::string& file) {
    write_text(wt / file, file + "\n");
    commit_all(wt, "add " + file);
  }

  // Gives an empty string when HEAD is detached, as git then prints nothing.
  std::string current_branch() {
    std::string name = fixture_git(wt, {"branch", "--show-current"});
    if (name.ends_with('\n')) name.pop_back();
    return name;
  }

  // Git succeeds whether or not the branch is there, so the printed list decides, not the exit
  // code.
  bool branch_exists(const std::string& name) {
    return !fixture_git(repo, {"branch", "--list", name}).empty();
  }

  // The chat's "branch" entries, each as [state, text].
  std::vector<std::pair<std::string, std::string>> branch_entries() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : store::read_transcript(data, folder, std::string_view(sid)))
      if (e.value("kind", "") == "branch") out.emplace_back(e["state"].get<std::string>(), e["text"].get<std::string>());
    return out;
  }

  // Reads from disk on each call: the member "workspace" is the copy from the set-up and doesn't
  // follow later changes. The record must exist, as the result is dereferenced unchecked.
  records::Workspace saved() { return *store::load_workspace(data, folder, "w1"); }

  // Marks a merge that hasn't been acted on yet. It starts from the saved record, so the other
  // fields keep their current values.
  void set_merge_mark(const std::string& head) {
    records::Workspace w = saved();
    w.merged = records::Merged{.pr = 7, .head = head, .open = true};
    store::save_workspace(data, w);
  }

  records::Workspace workspace;
  std::filesystem::path wt;
  std::string sid;
  // Lives as long as the test, so a note left by one check can be picked up, or replaced, by a
  // later call.
  BranchNotes notes;
};

TEST_F(BranchGuardTest, NothingWhenOnTheChatBranchOrDetachedOrInTheRoot) {
  EXPECT_EQ(check_branch_merged(git, data, notes, folder, sid), std::nullopt);
  // With a detached HEAD there is no branch name to compare, so the chat isn't told that it left
  // its branch.
  fixture_git(wt, {"checkout", "-q", "--detach"});
  EXPECT_EQ(check_branch_merged(git, data, notes, folder, sid), std::nullopt);
  const std::string root_chat = add_chat("main");
  EXPECT_EQ(check_branch_merged(git, data, notes, folder, root_chat), std::nullopt);
  // None of the three checks left a note behind.
  EXPECT_EQ(notes.forget_branch_guard(sid), std::nullopt);
}

TEST_F(BranchGuardTest, LocalAgentBranchIsMovedBackAndRemoved) {
  // Branches off lumo/w1, so it holds all of the chat's commits and moving back can't lose any.
  fixture_git(wt, {"checkout", "-q", "-b", "agent/fix"});
  commit_in_worktree("fix.txt");
  const std::string agent_head = rev_parse(wt);

  auto entry = check_branch_merged(git, data, notes, folder, sid);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, branch_event("moved",
                                 "The agent had switched to agent/fix; Lumo moved the work back to lumo/w1 and "
                                 "removed agent/fix."));
  EXPECT_EQ(current_branch(), "lumo/w1");
  // The chat's branch now ends at the agent's commit; the work moved along and not just the
  // checkout.
  EXPECT_EQ(rev_parse(wt, "lumo/w1"), agent_head);
  EXPECT_FALSE(branch_exists("agent/fix"));
  EXPECT_EQ(notes.forget_branch_guard(sid),
            "(Lumo: you had switched to the branch `agent/fix`; Lumo moved your work back to `lumo/w1`, the "
            "branch Lumo made for this chat. Stay on it, and make and merge pull requests from it.)");
  // Asking for the note also removes it, so the agent is told once.
  EXPECT_EQ(notes.forget_branch_guard(sid), std::nullopt);
  // The turn runner appends the entry; the guard doesn't.
  EXPECT_TRUE(branch_entries().empty());
}

TEST_F(BranchGuardTest, BranchOnTheRemoteIsKept) {
  add_origin(repo, dir / "origin.git");
  fixture_git(wt, {"checkout", "-q", "-b", "shared"});
  commit_in_worktree("shared.txt");
  // The push also creates refs/remotes/origin/shared in this repository. A branch known on the
  // remote may be in use elsewhere, and the text then doesn't speak of a removal.
  fixture_git(wt, {"push", "-q", "origin", "shared"});

  auto entry = check_branch_merged(git, data, notes, folder, sid);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["text"], "The agent had switched to shared; Lumo moved the work back to lumo/w1.");
  EXPECT_TRUE(branch_exists("shared"));
  EXPECT_EQ(current_branch(), "lumo/w1");
}

TEST_F(BranchGuardTest, BranchLackingWorkOfTheChatIsLeftAlone) {
  struct Case {
    int missing;  // commits of the chat's branch the agent's branch lacks
    std::string text;
  };
  const std::vector<Case> cases = {
      {1, "The agent switched to other1, but lumo/w1 has 1 commit that aren't there \u2014 Lumo left both as they are."},
      {2, "The agent switched to other2, but lumo/w1 has 2 commits that aren't there \u2014 Lumo left both as they "
          "are."},
  };
  for (const auto& c : cases) {
    const std::string other = "other" + std::to_string(c.missing);
    // Starts lumo/w1 again from main. Without this it would still carry the first case's commit,
    // and the second case would count 3 instead of 2.
    fixture_git(wt, {"checkout", "-q", "-B", "lumo/w1", "main"});
    fixture_git(wt, {"branch", "-f", other, "main"});
    // The commits land on lumo/w1 after the other branch was made at main, so that branch lacks
    // exactly this many.
    for (int i = 0; i < c.missing; ++i)
      commit_in_worktree(other + "-" + std::to_string(i));
    const std::string chat_head = rev_parse(wt);
    fixture_git(wt, {"checkout", "-q", other});

    auto entry = check_branch_merged(git, data, notes, folder, sid);
    ASSERT_TRUE(entry) << c.missing;
    EXPECT_EQ(*entry, branch_event("off", c.text));
    EXPECT_EQ(current_branch(), other);
    // Both branches are untouched: moving lumo/w1 to the other branch would have dropped these
    // commits.
    EXPECT_EQ(rev_parse(wt, "lumo/w1"), chat_head);
  }
  // An "off" entry leaves no note for the agent, as nothing was moved.
  EXPECT_EQ(notes.forget_branch_guard(sid), std::nullopt);

  // A chat branch git can't count against gives an empty count and the plural word.
  records::Workspace w = saved();
  w.branch = "gone";
  store::save_workspace(data, w);
  auto entry = check_branch_merged(git, data, notes, folder, sid);
  ASSERT_TRUE(entry);
  // The worktree is still on other2 from the last case. The empty count leaves two blanks in a row
  // in the text.
  EXPECT_EQ((*entry)["text"], "The agent switched to other2, but gone has  commits that aren't there \u2014 Lumo left "
                              "both as they are.");
}

TEST_F(BranchGuardTest, OnlyTheLaterNoteIsKept) {
  fixture_git(wt, {"checkout", "-q", "-b", "first"});
  ASSERT_TRUE(check_branch_merged(git, data, notes, folder, sid));
  // The first check went back to lumo/w1, so this is a second switch away from the chat's branch.
  fixture_git(wt, {"checkout", "-q", "-b", "second"});
  ASSERT_TRUE(check_branch_merged(git, data, notes, folder, sid));
  auto note = notes.forget_branch_guard(sid);
  ASSERT_TRUE(note);
  // The chat has room for one note: the later check replaced the note on "first", and one call
  // empties it.
  EXPECT_NE(note->find("`second`"), std::string::npos) << *note;
  EXPECT_EQ(notes.forget_branch_guard(sid), std::nullopt);
}

TEST_F(BranchGuardTest, OptionLikeBranchNamesAreNeverTakenAsOptions) {
  // A record edited by hand whose branch reads as an option of branch and checkout.
  fixture_git(wt, {"checkout", "-q", "-b", "agent"});
  records::Workspace w = saved();
  w.branch = "--orphan=x";
  store::save_workspace(data, w);
  auto entry = check_branch_merged(git, data, notes, folder, sid);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["state"], "off");
  // The check ended in "off" without a move, so the move is tried on its own to show that it
  // refuses the name as well. Read as an option of checkout, it would start an unborn branch "x".
  EXPECT_FALSE(move_work_to_chat_branch(git, wt, "--orphan=x", "agent"));
  EXPECT_EQ(current_branch(), "agent");
  EXPECT_FALSE(branch_exists("x"));
}

TEST_F(BranchGuardTest, GuardDoesNothingWithoutAnOpenMerge) {
  EXPECT_EQ(guard_chat_branch(git, data, folder, sid), std::nullopt);
  records::Workspace w = saved();
  // A mark that is present but closed counts the same as no mark at all.
  w.merged = records::Merged{.pr = 3, .head = "", .open = false};
  store::save_workspace(data, w);
  EXPECT_EQ(guard_chat_branch(git, data, folder, sid), std::nullopt);
  EXPECT_TRUE(branch_entries().empty());
}

TEST_F(BranchGuardTest, SquashMergedBranchContinuesFromTheLocalBase) {
  // The chat's commit reaches main as a squash: main doesn't hold the branch's commit.
  commit_in_worktree("feature.txt");
  // The mark's head equals the branch's tip here, so the branch has no commit made after the
  // merge.
  const std::string merged_head = rev_parse(wt);
  write_text(repo / "feature.txt", "feature.txt\n");
  commit_all(repo, "feature (#7)");
  set_merge_mark(merged_head);
  write_text(wt / "notes.txt", "mine\n");  // uncommitted and clashing with nothing

  auto entry = guard_chat_branch(git, data, folder, sid);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, branch_event("continued",
                                 "Continuing on lumo/w1, from the new main \u2014 your uncommitted changes came along."));
  // No remote is set up, so the new start is the project's own main, and the old commit is no
  // longer on the branch.
  EXPECT_EQ(rev_parse(wt, "lumo/w1"), rev_parse(repo, "main"));
  EXPECT_EQ(current_branch(), "lumo/w1");
  // The recorded base has to move with the branch, or it would still name the old starting point.
  EXPECT_EQ(saved().base_commit, rev_parse(repo, "main"));
  // Only "open" changes; the pull request's number and its head stay on record.
  EXPECT_EQ(saved().merged, (records::Merged{.pr = 7, .head = merged_head, .open = false}));
  EXPECT_EQ(branch_entries().size(), 1u);
  // The merge is acted on once.
  EXPECT_EQ(guard_chat_branch(git, data, folder, sid), std::nullopt);
}

TEST_F(BranchGuardTest, AFailingPostCheckoutHookDoesNotUndoTheMoves) {
  // Git runs the hook after each checkout it made and fails the command when the hook fails.
  testing::make_executable(repo.parent_path() / "hooks" / "post-checkout",
                           "#!/bin/sh\necho 'run npm ci first' >&2\nexit 1\n");
  // From here a checkout in this repository or its worktrees reports failure even though it was
  // made. That would fail the fixture's own checkout below, so that one command turns the hook off
  // with -c.
  fixture_git(repo, {"config", "core.hooksPath", (repo.parent_path() / "hooks").string()});

  // The agent's branch: the work moves back onto the chat's branch.
  fixture_git(repo,
              {"-c", "core.hooksPath=/dev/null", "-C", wt.string(), "checkout", "-q", "-b", "agent/fix"});
  commit_in_worktree("fix.txt");
  auto moved = check_branch_merged(git, data, notes, folder, sid);
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)["state"], "moved");
  // The exit code said failure, so the branch found in the worktree afterwards is what counts.
  EXPECT_EQ(current_branch(), "lumo/w1");

  // A squash merge: the chat's branch starts again from the new main.
  const std::string merged_head = rev_parse(wt);
  write_text(repo / "fix.txt", "fix.txt\n");
  commit_all(repo, "fix (#7)");
  set_merge_mark(merged_head);
  auto entry = guard_chat_branch(git, data, folder, sid);
  ASSERT_TRUE(entry);
  // Nothing is uncommitted this time, so the part about changes coming along is left out.
  EXPECT_EQ(*entry, branch_event("continued", "Continuing on lumo/w1, from the new main."));
  EXPECT_EQ(rev_parse(wt, "lumo/w1"), rev_parse(repo, "main"));
  EXPECT_EQ(saved().base_commit, rev_parse(repo, "main"));
}

TEST_F(BranchGuardTest, GuardFetchesAndContinuesFromTheRemoteBase) {
  add_origin(repo, dir / "origin.git");
  fixture_git(repo, {"push", "-q", "origin", "main"});
  // The merge happens on the remote: another clone pushes it; the project's main stays behind.
  const auto other = dir / "other";
  fixture_git(dir.path(), {"clone", "-q", (dir / "origin.git").string(), other.string()});
  write_text(other / "merged.txt", "merged\n");
  commit_all(other, "merged");
  fixture_git(other, {"push", "-q", "origin", "main"});
  // The head is left empty. The chat's branch has no commits of its own, so it lies wholly within
  // the new main.
  set_merge_mark("");

  auto entry = guard_chat_branch(git, data, folder, sid);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["text"], "Continuing on lumo/w1, from the new main.");
  EXPECT_EQ(rev_parse(wt, "lumo/w1"), rev_parse(other));
  // Local main is still behind, so the new commit can only have come from a fetch of origin.
  EXPECT_NE(rev_parse(repo, "main"), rev_parse(other));
}

TEST_F(BranchGuardTest, GuardKeepsTheBranchAndClosesTheMerge) {
  struct Case {
    std::string what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a commit after the merge", "Kept lumo/w1 as it is \u2014 it has commits that aren't in main yet."},
      {"a clashing change", "Kept lumo/w1 as it is \u2014 its uncommitted changes would clash with the new main."},
  };
  for (const auto& c : cases) {
    // Puts the branch on main's present tip and drops the earlier case's commit and edits, so each
    // case has a single reason to be kept.
    fixture_git(wt, {"reset", "-q", "--hard", "main"});
    if (c.what == "a commit after the merge") {
      commit_in_worktree("late.txt");
    } else {
      write_text(repo / "README", "changed on main\n");
      commit_all(repo, "main moves on");
      // README now differs both on main and in the worktree without a commit, so moving the branch
      // would run into the edit.
      write_text(wt / "README", "changed here\n");
    }
    const std::string before = rev_parse(wt);
    // Opens the mark again, as the case before closed it.
    set_merge_mark("");
    auto entry = guard_chat_branch(git, data, folder, sid);
    ASSERT_TRUE(entry) << c.what;
    EXPECT_EQ(*entry, branch_event("kept", c.text)) << c.what;
    EXPECT_EQ(rev_parse(wt), before) << c.what;
    // Closed although the branch was kept, so the same merge isn't taken up again on the next
    // call.
    EXPECT_FALSE(saved().merged->open) << c.what;
    EXPECT_EQ(branch_entries().back().second, c.text);
  }
}

TEST_F(BranchGuardTest, AdoptTakesTheAgentBranchAndKeepsABackup) {
  commit_in_worktree("mine.txt");
  const std::string chat_before = rev_parse(wt);
  // Starts from main, so it lacks mine.txt. The check would leave such a branch alone; adopting it
  // is the explicit way to take it over.
  fixture_git(wt, {"checkout", "-q", "-b", "agent/other", "main"});
  commit_in_worktree("theirs.txt");
  const std::string agent_head = rev_parse(wt);

  auto entry = adopt_agent_branch(git, data, folder, sid);
  ASSERT_THAT(entry, testing::IsOk());
  const std::string backup = "refs/lumo/backup/w1-1750000000000";
  EXPECT_EQ(*entry, branch_event("moved", "lumo/w1 now has the agent's work from agent/other (agent/other "
                                          "removed). Its earlier commits are kept in git as " +
                                              backup + "."));
  EXPECT_EQ(rev_parse(wt, "lumo/w1"), agent_head);
  // Worktrees share their refs, so the backup can be read from the project's folder. It is the one
  // ref here that still leads to mine.txt once lumo/w1 has moved.
  EXPECT_EQ(rev_parse(repo, backup), chat_before);
  EXPECT_EQ(current_branch(), "lumo/w1");
  EXPECT_EQ(branch_entries().size(), 1u);
}

TEST_F(BranchGuardTest, AdoptRefusals) {
  const std::string root_chat = add_chat("main");
  EXPECT_THAT(adopt_agent_branch(git, data, folder, root_chat), FailsWith("this chat has no workspace of its own"));
  EXPECT_THAT(adopt_agent_branch(git, data, folder, sid), FailsWith("the workspace is on lumo/w1 already"));
  fixture_git(wt, {"checkout", "-q", "--detach"});
  // A detached HEAD gives no other branch to adopt and gets the same answer as being on the chat's
  // branch.
  EXPECT_THAT(adopt_agent_branch(git, data, folder, sid), FailsWith("the workspace is on lumo/w1 already"));
  EXPECT_TRUE(branch_entries().empty());
  // A folder that is gone takes no part.
  std::filesystem::remove_all(wt);
  // The record still names the folder, but without it on disk the chat is treated like one in the
  // project's root.
  EXPECT_THAT(adopt_agent_branch(git, data, folder, sid), FailsWith("this chat has no workspace of its own"));
}

}  // namespace
}  // namespace lumo::workspace
