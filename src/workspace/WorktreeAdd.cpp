#include "workspace/WorktreeAdd.h"

#include "base/QuitFlag.h"
#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"
#include "workspace/GitArgs.h"
#include "workspace/GitFolders.h"
#include "workspace/WorkspaceBase.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <string>

namespace lumo::workspace {

namespace {

// Git's "worktree add" reads the administrative folders of the repository's other worktrees, and
// fails on one that another add has begun and not yet filled ("failed to read
// .git/worktrees/<name>/commondir"): the adds of one repository run one at a time, keyed by the
// git folder all its worktrees share. Other repositories' adds (a slow checkout hook among them)
// don't wait for them.
std::mutex& worktree_adds(const GitRunner& git, const std::filesystem::path& top) {
  std::string key = top.string();
  if (auto answer = git.run_git_path(top, {"rev-parse", "--git-common-dir"}); answer && !answer->empty()) {
    std::filesystem::path common(*answer);
    if (!common.is_absolute()) common = top / common;
    if (auto canonical = platform::canonical_path(common)) key = canonical->string();
  }
  static std::mutex table_lock;
  // One per repository Lumo has made a worktree of; a map's entries stay where they are.
  static std::map<std::string, std::mutex> adds;
  std::lock_guard guard(table_lock);
  return adds[key];
}

// Best effort, each step: what is left is the next start's to settle.
void remove_cut_short(const GitRunner& git, const std::filesystem::path& top,
                      const std::filesystem::path& folder) {
  // Twice forced: a worktree git still holds locked goes too.
  (void)git.run_git(top, GitArgs{"worktree", "remove", "--force", "--force"}.path(folder.string()));
  (void)git.run_git(top, {"worktree", "prune"});
}

}  // namespace

Result<void> add_worktree_as_git_leaves_it(const GitRunner& git, const std::filesystem::path& top,
                                           const std::filesystem::path& folder, const GitArgv& add,
                                           std::optional<std::string_view> new_branch) {
  const bool folder_was_there = platform::path_exists(folder);
  std::string ref;
  bool branch_was_there = false;
  if (new_branch) {
    ref = "refs/heads/" + std::string(*new_branch);
    branch_was_there = revision_resolves(git, top, ref);
  }
  std::unique_lock one_at_a_time(worktree_adds(git, top));
  auto added = git.run_git(top, add);
  one_at_a_time.unlock();
  if (added) return {};
  std::optional<Error> failure;
  // Read from the folder without git: once the quit has begun, the gits it would run are ended too.
  if (!folder_was_there && platform::path_exists(folder / ".git") && !worktree_checked_out(folder)) {
    failure = Error(fmt::format("git stopped before it had checked out the new worktree {}",
                                base::to_valid_utf8(folder.string())));
    // While Lumo quits, the gits that would take it away are ended as they start, part way too,
    // which leaves git's own lock files in the repository: the next start settles it instead.
    if (base::quitting()) return *failure;
    remove_cut_short(git, top, folder);
  } else if (!folder_was_there && git.is_git_work_tree(folder)) {
    git.logger().line(fmt::format("[lumo] worktree {}: made, though git said: {}",
                                  base::to_valid_utf8(folder.string()),
                                  base::to_valid_utf8(added.error().message())));
    return {};
  }
  if (new_branch && !branch_was_there && revision_resolves(git, top, ref))
    // Best effort: the branch may be gone already.
    (void)git.run_git(top, GitArgs{"branch", "-D"}.revision(*new_branch));
  return failure ? *failure : added.error();
}

bool worktree_checked_out(const std::filesystem::path& folder) {
  const std::optional<std::filesystem::path> admin = top_git_dir(folder);
  return admin && !platform::path_exists(*admin / "locked") && platform::path_exists(*admin / "index");
}

void make_context_folder(const std::filesystem::path& directory) {
  // A folder that can't be made fails the write that follows.
  (void)platform::create_dirs(directory / ".context");
}

}  // namespace lumo::workspace
