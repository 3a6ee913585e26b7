#include "workspace/detail/KeepSnapshot.h"

#include "base/DebugText.h"
#include "base/Text.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"
#include "workspace/SnapshotServices.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace lumo::workspace::detail {

namespace {

// The submodules checked out in the worktree at `folder` that hold anything of their own: files
// changed or new in them, or a commit other than the one the worktree records. A snapshot keeps a
// submodule only as the commit it points to, and the worktree's removal takes the submodule's
// folder and its repository (kept in the worktree's own git folder) with it.
Result<std::vector<std::string>> submodules_with_own_changes(const GitRunner& git,
                                                             const std::filesystem::path& folder) {
  const std::string status = TRY(git.read_only().run_git_exact(
      folder, {"status", "--porcelain=v2", "-z", "--ignore-submodules=none", "--untracked-files=normal"}));
  std::vector<std::string> paths;
  const std::vector<std::string_view> records = base::split(status, '\0');
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string_view record = records[i];
    // Changed: "1 XY S<c><m><u> ..." with the path after 8 fields; renamed: "2 ..." after 9,
    // followed by the old path as a record of its own; unmerged: "u ..." after 10.
    std::size_t fields = 0;
    if (record.starts_with("1 ")) fields = 8;
    if (record.starts_with("2 ")) fields = 9;
    if (record.starts_with("u ")) fields = 10;
    if (fields == 9) ++i;
    if (fields == 0 || record.size() < 8 || record[5] != 'S') continue;
    const std::string_view state = record.substr(5, 4);
    if (state == "S...") continue;
    std::size_t at = 0;
    for (std::size_t n = 0; n < fields && at != std::string_view::npos; ++n) {
      at = record.find(' ', at);
      if (at != std::string_view::npos) ++at;
    }
    if (at != std::string_view::npos) paths.emplace_back(record.substr(at));
  }
  return paths;
}

// Whether a copy of the commit `sha` of the submodule at `path` outlives the worktree at `folder`:
// a remote of the submodule has it (as far as its remote-tracking branches tell), or the project's
// own checkout of the submodule holds it.
bool submodule_commit_kept(const GitRunner& git, const std::filesystem::path& top,
                           const std::filesystem::path& folder, const std::string& path,
                           const std::string& sha) {
  const GitRunner reader = git.read_only();
  auto remote = reader.run_git_exact(
      folder / path, {"for-each-ref", "--count=1", "--format=%(refname)", "--contains", sha, "refs/remotes"});
  if (remote && !remote->empty()) return true;
  const std::filesystem::path own = top / path;
  std::error_code ec;
  if (own == folder / path || !std::filesystem::exists(own / ".git", ec)) return false;
  return reader.run_git_exact(own, {"cat-file", "-e", sha + "^{commit}"}).has_value();
}

// The submodules checked out in the worktree at `folder` whose commit, as the worktree records
// it, lives only in the worktree's own repository of the submodule: one made there and recorded
// in a commit of the worktree's. The snapshot would keep the commit's id, and the removal the
// commit itself nowhere.
Result<std::vector<std::string>> submodules_with_own_commits(const GitRunner& git,
                                                             const std::filesystem::path& top,
                                                             const std::filesystem::path& folder) {
  const std::string index = TRY(git.read_only().run_git_exact(folder, {"ls-files", "--stage", "-z"}));
  std::vector<std::string> paths;
  for (const std::string_view record : base::split(index, '\0')) {
    // "<mode> <sha> <stage>\t<path>"; a submodule's mode is 160000.
    const std::size_t tab = record.find('\t');
    if (!record.starts_with("160000 ") || tab == std::string_view::npos) continue;
    const std::string sha(record.substr(7, record.find(' ', 7) - 7));
    const std::string path(record.substr(tab + 1));
    std::error_code ec;
    if (!std::filesystem::exists(folder / path / ".git", ec)) continue;
    if (!submodule_commit_kept(git, top, folder, path, sha)) paths.push_back(path);
  }
  return paths;
}

// The repositories of their own among the untracked files of the worktree at `folder` (a clone,
// or a "git init" with or without a commit), which git lists as "<folder>/": a snapshot keeps
// such a repository as the commit it is on, or leaves it out while it has none, and the removal
// takes its files, its commits and its repository with the folder.
Result<std::vector<std::string>> repositories_not_kept(const GitRunner& git,
                                                       const std::filesystem::path& folder) {
  const std::string listing =
      TRY(git.read_only().run_git_exact(folder, {"ls-files", "-z", "-o", "--exclude-standard", "--", "."}));
  std::vector<std::string> paths;
  for (const std::string_view path : base::split(listing, '\0'))
    if (path.ends_with('/')) paths.emplace_back(path.substr(0, path.size() - 1));
  return paths;
}

// The paths joined by ", ", each quoted when `quoted`.
std::string path_list(const auto& paths, bool quoted = false) {
  std::string list;
  for (const std::string& path : paths) {
    if (!list.empty()) list += ", ";
    if (quoted)
      base::append_debug_quoted(list, path);
    else
      list += path;
  }
  return list;
}

}  // namespace

Result<std::string> keep_exact_snapshot(const SnapshotContext& context, const std::filesystem::path& top,
                                        const std::filesystem::path& folder, std::string_view message,
                                        const std::string& ref, std::string_view refusal,
                                        std::optional<std::string_view> unwritable_refusal) {
  std::vector<std::string> submodules = TRY(submodules_with_own_changes(context.git, folder));
  if (submodules.empty()) submodules = TRY(submodules_with_own_commits(context.git, top, folder));
  if (!submodules.empty())
    return Error("the changes inside the " +
                 std::string(submodules.size() == 1 ? "submodule " : "submodules ") + path_list(submodules) +
                 std::string(refusal));
  if (const std::vector<std::string> repositories = TRY(repositories_not_kept(context.git, folder));
      !repositories.empty())
    return Error("the files of the " +
                 std::string(repositories.size() == 1 ? "repository " : "repositories ") +
                 path_list(repositories) +
                 (repositories.size() == 1 ? ", which isn't a submodule," : ", which aren't submodules,") +
                 std::string(refusal));
  auto taken = TRY(
      context.snapshots.snapshot_worktree(folder, message, context.git.identity_env(), SnapshotRefresh::Yes));
  // hands_off is a std::set: its paths come in ascending byte order.
  if (!taken.hands_off.empty()) return Error(path_list(taken.hands_off) + std::string(refusal));
  if (unwritable_refusal) {
    const std::vector<std::string> unwritable =
        TRY(context.snapshots.unwritable_snapshot_paths(folder, taken.commit));
    if (!unwritable.empty()) return Error(path_list(unwritable, true) + std::string(*unwritable_refusal));
  }
  TRY(context.git.run_git(top, GitArgs{"update-ref"}.revision(ref).revision(taken.commit)));
  return std::move(taken.commit);
}

}  // namespace lumo::workspace::detail
