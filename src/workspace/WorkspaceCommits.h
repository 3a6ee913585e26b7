// Commits and pushes of a workspace's branch, for the commands that send its work to the remote:
// commit what is left in the worktree, count and list the commits the branch adds, give them the
// current identity as author, and push the branch to "origin". Commits carry the user's identity
// (run_git adds it); failures come back as git's own message.
#pragma once

#include "base/Result.h"
#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// Commits every change of the folder, untracked files included, with `message` and, when given,
// the trailer: true when a commit was made, false when there was nothing to commit.
Result<bool> commit_all_changes(const GitRunner& git, const std::filesystem::path& folder,
                                std::string_view message, std::optional<std::string_view> trailer);

// Pushes the branch to "origin" and makes it the branch's upstream. A push GitHub refused for the
// author's e-mail address gets, after a blank line, the hint to use the no-reply address.
Result<void> push_workspace_branch(const GitRunner& git, const std::filesystem::path& folder,
                                   std::string_view branch);

// How many commits HEAD has beyond the base branch ("origin/<base>" when origin has it); nullopt
// when git fails or its answer is no number.
std::optional<std::uint64_t> branch_ahead_count(const GitRunner& git, const std::filesystem::path& folder,
                                                std::string_view base_branch);

// One commit of recent_commits.
struct CommitEntry {
  std::string sha;
  std::string short_sha;  // the first 7 characters
  std::string email;      // the author's, or the committer's when the author's is the filter
  std::string subject;

  bool operator==(const CommitEntry&) const = default;
};

// The workspace's commits since its rewrite base (WorkspaceBase.h), newest first, leaving out
// those whose author and committer both have `filter_email` (any letter case); empty without a
// base or when git fails.
std::vector<CommitEntry> recent_commits(const GitRunner& git, const records::Workspace& workspace,
                                        std::string_view filter_email);

// [{"sha", "short", "email", "subject"}, ...] in that order.
nlohmann::ordered_json commit_entries_to_value(const std::vector<CommitEntry>& entries);

// Gives every commit since the rewrite base the current identity as author (a rebase that runs
// "git commit --amend --reset-author --no-edit" after each): the number rewritten, 0 when there
// was none. Errors: "a rebase is already in progress", "no base to rewrite from", and
// "rewrite failed: " with git's message after the rebase was aborted.
Result<std::uint64_t> reset_commit_authors(const GitRunner& git, const records::Workspace& workspace);

}  // namespace lumo::workspace
