/*
 * Compares the branch checked out in a chat's worktree with the branch recorded for its workspace,
 * and moves commits or resets the branch through git commands. The three entry points first go
 * through chat_worktree, which filters out chats that take no part, and report through
 * branch_event. check_branch_merged and adopt_agent_branch share move_work_to_chat_branch, which
 * overwrites the chat's branch, so each makes sure first that no commit of it is lost.
 * guard_chat_branch instead resets the branch onto the base and saves the workspace record.
 * BranchNotes carries a note from one turn to the next under its own lock.
 */
#include "workspace/BranchGuard.h"

#include "base/Ids.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"
#include "workspace/GitArgs.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/WorkspaceCreation.h"
#include "workspace/WorkspaceRecords.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace lumo::workspace {

namespace {

using nlohmann::ordered_json;

// Checkout takes no "--end-of-options": the values are checked first, and the closing "--" makes
// git read them as revisions, never as paths. With `reset_to` the branch is reset to that commit
// ("-B") as it is checked out. Git runs the post-checkout hook once the checkout is made, and a
// hook that fails fails the command: the branch checked out at the commit asked for says the
// checkout was made all the same.
Result<void> checkout(const GitRunner& git, const std::filesystem::path& worktree, std::string_view branch,
                      std::optional<std::string_view> reset_to = std::nullopt) {
  TRY(check_not_option(branch));
  GitArgv args = {"checkout", "-q"};
  if (reset_to) {
    TRY(check_not_option(*reset_to));
    args.push_back("-B");
  }
  // The branch name has to follow "-B" directly, with the start commit after it: for branch "chat"
  // and target "origin/main" the command is "git checkout -q -B chat origin/main --", and without
  // a target "git checkout -q chat --".
  args.emplace_back(branch);
  if (reset_to) args.emplace_back(*reset_to);
  args.push_back("--");
  auto checked = git.run_git(worktree, args);
  if (checked) return {};
  // A refused checkout leaves HEAD where it was, which is where the checkout would take it only
  // when there was nothing to do.
  auto on = git.run_git(worktree, {"branch", "--show-current"});
  if (on && *on == branch && head_at(git, worktree, reset_to.value_or(branch))) {
    git.logger().line("[lumo] checkout of " + std::string(branch) +
                      " made, though git said: " + base::to_valid_utf8(checked.error().message()));
    return {};
  }
  return checked.error();
}

std::string moved_text(std::string_view other, std::string_view chat_branch, bool deleted) {
  return "The agent had switched to " + std::string(other) + "; Lumo moved the work back to " +
         std::string(chat_branch) + (deleted ? " and removed " + std::string(other) : std::string()) + ".";
}

// `count` stays the text git printed, so the singular is chosen by comparing with "1": "1" gives
// "has 1 commit", "2" gives "has 2 commits".
std::string off_text(std::string_view other, std::string_view chat_branch, std::string_view count) {
  return "The agent switched to " + std::string(other) + ", but " + std::string(chat_branch) + " has " +
         std::string(count) + " commit" + (count == "1" ? "" : "s") +
         " that aren't there \u2014 Lumo left both as they are.";
}

// Worded for the agent, unlike the two texts above, which go into transcript entries: "you" is the
// agent here.
std::string note_text(std::string_view other, std::string_view chat_branch) {
  return "(Lumo: you had switched to the branch `" + std::string(other) + "`; Lumo moved your work back to `" +
         std::string(chat_branch) +
         "`, the branch Lumo made for this chat. Stay on it, and make and merge pull requests from it.)";
}

}  // namespace

std::optional<records::Workspace> chat_worktree(const GitRunner& git, const platform::DataFolder& data,
                                                std::string_view folder, std::string_view sid) {
  auto chat = store::load_session(data, folder, sid);
  if (!chat || !chat->workspace_id) return std::nullopt;
  auto workspace = load_workspace(git, data, folder, *chat->workspace_id);
  if (!workspace || workspace->implicit) return std::nullopt;
  // With the error code, a path that can't be examined reads as no folder instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_directory(workspace->directory, ec)) return std::nullopt;
  return workspace;
}

std::string base_target(const GitRunner& git, const std::filesystem::path& worktree, std::string_view base) {
  return remote_branch_exists(git, worktree, base) ? "origin/" + std::string(base) : std::string(base);
}

ordered_json branch_event(std::string_view state, std::string_view text) {
  return ordered_json{{"kind", "branch"}, {"state", std::string(state)}, {"text", std::string(text)}};
}

void BranchNotes::put(std::string_view sid, std::string note) {
  std::lock_guard guard(m_lock);
  m_notes.insert_or_assign(std::string(sid), std::move(note));
}

// Moving the text out and erasing the entry happen under one lock, so a note is handed out at most
// once even when two threads ask for the same chat.
std::optional<std::string> BranchNotes::forget_branch_guard(std::string_view sid) {
  std::lock_guard guard(m_lock);
  auto found = m_notes.find(sid);
  if (found == m_notes.end()) return std::nullopt;
  std::string note = std::move(found->second);
  m_notes.erase(found);
  return note;
}

Result<bool> move_work_to_chat_branch(const GitRunner& git, const std::filesystem::path& worktree,
                                      std::string_view chat_branch, std::string_view other) {
  // Precondition: HEAD is on `other`, as git refuses to force a branch that is checked out. The
  // force drops whatever `chat_branch` held beyond HEAD, so callers check ancestry or keep a
  // backup ref first. Once both names point at the same commit, the checkout below changes no
  // files and uncommitted work stays in place.
  TRY(git.run_git(worktree, GitArgs{"branch", "-f"}.revision(chat_branch).revision("HEAD")));
  TRY(checkout(git, worktree, chat_branch));
  if (remote_branch_exists(git, worktree, other) || !is_ancestor(git, worktree, other, chat_branch))
    return false;
  // Git won't delete the branch a worktree is on, so this has to come after the checkout. A failed
  // deletion gives false, not an error, because the work has already moved.
  return git.run_git(worktree, GitArgs{"branch", "-D"}.revision(other)).has_value();
}

std::optional<ordered_json> check_branch_merged(const GitRunner& git, const platform::DataFolder& data,
                                                BranchNotes& notes, std::string_view folder,
                                                std::string_view sid) {
  auto workspace = chat_worktree(git, data, folder, sid);
  if (!workspace) return std::nullopt;
  const std::filesystem::path worktree = workspace->directory;
  auto on = git.run_git(worktree, {"branch", "--show-current"});
  // An empty answer means a detached HEAD: there is no branch name to move work from, so it is
  // left alone.
  if (!on || on->empty() || *on == workspace->branch) return std::nullopt;
  const std::string& current = *on;

  // With the chat's branch at A and the agent's at A-B-C, A is an ancestor of HEAD and moving the
  // branch to C loses nothing. Had the chat's branch gone on to A-D, forcing it to C would drop D,
  // so that case ends in "off".
  if (is_ancestor(git, worktree, workspace->branch, "HEAD")) {
    auto deleted = move_work_to_chat_branch(git, worktree, workspace->branch, current);
    if (!deleted) return std::nullopt;
    // Stored after the move succeeded, so the agent isn't told of a move that didn't happen.
    notes.put(sid, note_text(current, workspace->branch));
    return branch_event("moved", moved_text(current, workspace->branch, *deleted));
  }
  // Counts commits the chat's branch has and HEAD lacks: with the chat's branch at A-D-E and HEAD
  // at A-B, the answer is "2".
  auto count = git.run_git(worktree, GitArgs{"rev-list", "--count"}.revision("HEAD.." + workspace->branch));
  return branch_event("off", off_text(current, workspace->branch, count ? *count : std::string()));
}

std::optional<ordered_json> guard_chat_branch(const GitRunner& git, const platform::DataFolder& data,
                                              std::string_view folder, std::string_view sid) {
  auto workspace = chat_worktree(git, data, folder, sid);
  if (!workspace || !workspace->merged || !workspace->merged->open) return std::nullopt;
  const std::filesystem::path worktree = workspace->directory;
  const std::string& base = workspace->base_branch;
  const std::string& chat_branch = workspace->branch;

  // Best effort, within the runner's network limit.
  auto remotes = git.run_git(worktree, {"remote"});
  // Offline: the guard works from what the clone has.
  if (remotes && !remotes->empty()) (void)git.run_git(worktree, {"fetch", "origin", "--quiet"});
  // Chosen after the fetch, which may have just created or advanced "origin/<base>".
  const std::string target = base_target(git, worktree, base);
  auto head = git.run_git(worktree, {"rev-parse", "HEAD"});
  // Empty when git can't name HEAD. The emptiness test on the recorded head below keeps two empty
  // texts from counting as a match.
  const std::string head_commit = head ? *head : std::string();

  ordered_json entry;
  // Still exactly at the merged pull request's head: nothing on it can be missing from the base,
  // even after a squash merge.
  const bool at_merged_head = !workspace->merged->head.empty() && workspace->merged->head == head_commit;
  // After a squash merge, the request's head C1 isn't an ancestor of the base, yet equals the
  // recorded head, so the branch may be reset. One more commit C2 on top fails both tests, and the
  // branch is kept.
  if (!at_merged_head && !is_ancestor(git, worktree, "HEAD", target)) {
    entry = branch_event("kept", "Kept " + chat_branch + " as it is \u2014 it has commits that aren't in " + base +
                                     " yet.");
  } else if (!checkout(git, worktree, chat_branch, target)) {
    entry = branch_event("kept", "Kept " + chat_branch + " as it is \u2014 its uncommitted changes would clash with "
                                                         "the new " +
                                     base + ".");
  } else {
    auto moved = git.run_git(worktree, {"rev-parse", "HEAD"});
    // HEAD is now the commit the branch was restarted from, which becomes the workspace's new base
    // commit. If it can't be read, the field is cleared rather than left at the old base.
    workspace->base_commit = moved ? std::optional<std::string>(*moved) : std::nullopt;
    auto status = git.run_git(worktree, {"status", "--porcelain"});
    const bool changes = status && !status->empty();
    entry = branch_event("continued", "Continuing on " + chat_branch + ", from the new " + base +
                                          (changes ? " \u2014 your uncommitted changes came along" : "") + ".");
  }
  // Every outcome closes the merge, so it is acted on once.
  workspace->merged->open = false;
  // Saved before the entry is written: if the program stops in between, the transcript lacks a
  // line, but the next turn doesn't act on the same merge again.
  store::save_workspace(data, *workspace);
  store::append_transcript_entry(data, folder, sid, entry);
  return entry;
}

Result<ordered_json> adopt_agent_branch(const GitRunner& git, const platform::DataFolder& data,
                                        std::string_view folder, std::string_view sid) {
  auto workspace = chat_worktree(git, data, folder, sid);
  if (!workspace) return Error("this chat has no workspace of its own");
  const std::filesystem::path worktree = workspace->directory;
  const std::string& chat_branch = workspace->branch;
  auto current = TRY(git.run_git(worktree, {"branch", "--show-current"}));
  if (current.empty() || current == chat_branch) return Error("the workspace is on " + chat_branch + " already");

  // The name becomes part of a ref: only a plain name (letters, digits, "-", "_") may.
  if (!base::is_valid_chat_id(workspace->name))
    return Error("the workspace's name " + workspace->name + " can't name a git ref");
  // For a workspace "fix-1" at 1700000000000 ms this gives "refs/lumo/backup/fix-1-1700000000000";
  // the time keeps the backups of repeated adoptions apart.
  const std::string backup =
      "refs/lumo/backup/" + workspace->name + "-" + std::to_string(data.clock().now_unix_ms());
  // Has to succeed before the move: the chat's branch may hold commits the agent's lacks, and once
  // it is forced to HEAD this ref is what keeps them reachable. If the move then fails, the backup
  // ref stays.
  TRY(git.run_git(worktree, GitArgs{"update-ref"}.revision(backup).revision(chat_branch)));
  const bool deleted = TRY(move_work_to_chat_branch(git, worktree, chat_branch, current));

  ordered_json entry = branch_event(
      "moved", chat_branch + " now has the agent's work from " + current +
                   (deleted ? " (" + current + " removed)" : std::string()) +
                   ". Its earlier commits are kept in git as " + backup + ".");
  store::append_transcript_entry(data, folder, sid, entry);
  return entry;
}

}  // namespace lumo::workspace
