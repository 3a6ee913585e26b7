/*
 * Runs the git commands that commit, push, count, list and re-author a workspace's commits.
 * Listing and re-authoring both start from workspace_rewrite_base, so they work on the same range,
 * while the ahead count is taken against the base branch. No state is kept between calls; the
 * functions that change the repository return git's errors, and those that only read answer with
 * none or an empty list.
 */
#include "workspace/WorkspaceCommits.h"

#include "base/Text.h"
#include "platform/FileTree.h"
#include "workspace/GitArgs.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/detail/TextParts.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::workspace {

using records::Workspace;

namespace {

constexpr std::string_view kEmailPrivacyHint =
    "Your git user.email is blocked by GitHub's email privacy setting — set it to your noreply address "
    "(Settings › Emails on GitHub) with: git config --global user.email "
    "\"<id>+<login>@users.noreply.github.com\"";

}  // namespace

Result<bool> commit_all_changes(const GitRunner& git, const std::filesystem::path& folder,
                                std::string_view message, std::optional<std::string_view> trailer) {
  // Checked first because git commit fails when there is nothing to commit; false tells the caller
  // that the folder was unchanged. If the commit itself fails later, the changes stay staged.
  std::string status = TRY(git.run_git(folder, {"status", "--porcelain"}));
  if (status.empty()) return false;
  TRY(git.run_git(folder, {"add", "-A"}));
  // The message and the trailer are the values of their options, so git reads them as text.
  GitArgv args{"commit", "-q", "-m", std::string(message)};
  if (trailer) {
    args.emplace_back("--trailer");
    args.emplace_back(*trailer);
  }
  TRY(git.run_git(folder, args));
  return true;
}

Result<void> push_workspace_branch(const GitRunner& git, const std::filesystem::path& folder,
                                   std::string_view branch) {
  auto pushed = git.run_git(folder, GitArgs{"push", "-u"}.revision("origin").revision(branch));
  if (pushed) return {};
  // The refusal is recognised only by these words in git's output. The hint goes below git's own
  // text, and any other error passes through unchanged.
  if (pushed.error().message().find("email privacy") != std::string::npos)
    return pushed.error().with_message(fmt::format("{}\n\n{}", pushed.error().message(), kEmailPrivacyHint));
  return pushed.error();
}

std::optional<std::uint64_t> branch_ahead_count(const GitRunner& git, const std::filesystem::path& folder,
                                                std::string_view base_branch) {
  const std::string remote = "origin/" + std::string(base_branch);
  // The full ref name makes sure a remote-tracking branch is what was found. For the base "main"
  // the count is of origin/main..HEAD, or of main..HEAD when origin has no such branch here.
  const bool on_origin = revision_resolves(git, folder, "refs/remotes/" + remote);
  const std::string ref = on_origin ? remote : std::string(base_branch);
  auto count = git.run_git(folder, GitArgs{"rev-list", "--count"}.revision(ref + "..HEAD"));
  if (!count) return std::nullopt;
  return base::parse_unsigned_decimal(*count);
}

std::vector<CommitEntry> recent_commits(const GitRunner& git, const Workspace& workspace,
                                        std::string_view filter_email) {
  std::vector<CommitEntry> entries;
  auto base = workspace_rewrite_base(git, workspace);
  // Without a base there is no lower end for the range, and the whole history would be listed.
  if (!base) return entries;
  // A log only looks (log.showSignature off: a repository's signature program never runs).
  auto output = git.read_only().run_git_exact(
      workspace.directory, GitArgs{"log", "--format=%H%x09%ae%x09%ce%x09%s"}.revision(*base + "..HEAD"));
  if (!output) return entries;
  const std::string filter = base::ascii_lower(filter_email);
  for (std::string_view line : base::split_lines(*output)) {
    std::vector<std::string_view> fields = base::split(line, '\t');
    if (fields.size() < 3) continue;
    const bool author_filtered = base::ascii_lower(fields[1]) == filter;
    const bool committer_filtered = base::ascii_lower(fields[2]) == filter;
    // A commit is left out only when both addresses match the filter, ignoring ASCII case. If just
    // the author matches, it stays and is shown with the committer's address, the one that
    // differs.
    if (author_filtered && committer_filtered) continue;
    CommitEntry entry;
    entry.sha = fields[0];
    entry.short_sha = entry.sha.substr(0, 7);
    entry.email = author_filtered ? fields[2] : fields[1];
    entry.subject = fields.size() > 3 ? fields[3] : std::string_view();
    entries.push_back(std::move(entry));
  }
  return entries;
}

nlohmann::ordered_json commit_entries_to_value(const std::vector<CommitEntry>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const CommitEntry& entry : entries)
    list.push_back(
        {{"sha", entry.sha}, {"short", entry.short_sha}, {"email", entry.email}, {"subject", entry.subject}});
  return list;
}

Result<std::uint64_t> reset_commit_authors(const GitRunner& git, const Workspace& workspace) {
  const std::filesystem::path folder = workspace.directory;
  // Refusing an unfinished rebase also protects it: the abort further down would otherwise end a
  // rebase that this function didn't start.
  if (has_git_entry(folder)) {
    std::filesystem::path git_dir = TRY(git.run_git_path(folder, {"rev-parse", "--git-dir"}));
    // Git may answer with a path such as ".git", which is relative to the folder it ran in, not to
    // this program's working directory.
    if (git_dir.is_relative()) git_dir = folder / git_dir;
    if (platform::path_exists(git_dir / "rebase-merge") || platform::path_exists(git_dir / "rebase-apply"))
      return Error("a rebase is already in progress", base::ErrorKind::Busy);
  }
  auto base = workspace_rewrite_base(git, workspace);
  if (!base) return Error("no base to rewrite from", base::ErrorKind::NotFound);
  std::string counted = TRY(git.run_git(folder, GitArgs{"rev-list", "--count"}.revision(*base + "..HEAD")));
  // Counted before the rewrite, and also the value returned. Zero, or output that isn't a number,
  // ends here without a rebase.
  const std::uint64_t count = base::parse_unsigned_decimal(counted).value_or(0);
  if (count == 0) return 0;
  // The exec command runs after each replayed commit and gives it the current git identity,
  // keeping its message. Autostash sets uncommitted changes aside and reapplies them afterwards,
  // since a rebase won't start on a dirty tree.
  auto rebased = git.run_git(folder, GitArgs{"rebase", "--quiet", "--autostash", "--exec",
                                             "git commit --amend --reset-author --no-edit"}
                                         .revision(*base));
  if (!rebased) {
    // No rebase may be in progress.
    (void)git.run_git(folder, {"rebase", "--abort"});
    return rebased.error().with_context("rewrite failed");
  }
  return count;
}

}  // namespace lumo::workspace
