/*
 * Puts the root folder back in two stages: HEAD first, then the files. put_root_back checks out
 * the previous position and either verifies the tracked files with git status or restores the root
 * snapshot through a session, which after_root_restore compares and completes. A last comparison
 * with the snapshot looks for leftovers. The order matters, since the checkout is forced and would
 * overwrite tracked files restored before it.
 */
#include "workspace/SpotlightRootBack.h"

#include "base/Text.h"
#include "workspace/ChatNote.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"
#include "workspace/RestoreNotes.h"
#include "workspace/RestoreSessions.h"
#include "workspace/SnapshotServices.h"

#include <nlohmann/json.hpp>

namespace lumo::workspace {

namespace fs = std::filesystem;

namespace {

// Whether two rev-parse answers name the same commit, or both found none.
bool same_answer(const Result<std::string>& one, const Result<std::string>& other) {
  // One success and one failure never match, so a revision that can't be resolved isn't taken for
  // one that can.
  if (one && other) return *one == *other;
  return !one && !other;
}

Result<std::string> rev_parse(const GitRunner& git, const fs::path& top, std::string_view revision) {
  return git.run_git(top, GitArgs({"rev-parse", "--verify"}).revision(revision));
}

Result<void> check_out_previous(const GitRunner& git, const fs::path& top, std::string_view previous) {
  // The text goes to checkout ahead of the "--", where a leading dash would make it an option.
  TRY(check_not_option(previous));
  // Only speeds the status up.
  (void)git.run_git(top, {"update-index", "-q", "--refresh"});
  // "--" after it: the text is a branch or a commit, never a path.
  auto checkout = git.run_git(top, {"checkout", "-f", "-q", std::string(previous), "--"});
  // Success is judged by where HEAD stands, not by checkout's exit code: a failing post-checkout
  // hook, for example, makes the command fail after HEAD has moved. The checkout's own error is
  // reported only when the commits differ.
  if (same_answer(git.run_git(top, {"rev-parse", "HEAD"}), rev_parse(git, top, previous))) return {};
  if (!checkout) return checkout.error();
  return Error("git didn't move the repo root");
}

}  // namespace

Result<void> after_root_restore(const RestoreContext& context, std::unique_ptr<RestoreSession> session,
                                std::string_view snapshot, const nlohmann::ordered_json& op) {
  std::set<std::string> eol_edits;
  // When this read fails the set stays empty and the comparison still runs.
  if (auto edits = context.snapshots.read_snapshot_commit(session->top(), snapshot))
    eol_edits.insert(edits->begin(), edits->end());
  // This must come before finish_restore, which takes the session over. The result is held rather
  // than wrapped in TRY so that an error can't skip completing the session.
  auto compared = context.snapshots.compare_worktree_to_snapshot(*session, eol_edits);
  if (auto note = finish_restore(context.snapshots, std::move(session)))
    post_chat_note(context.data, op, std::nullopt, *note);
  return compared;
}

// Whether to restore is settled before anything moves. If the snapshot's parent is A and previous
// still resolves to A, its files come back; if the branch has moved to B, only the checkout and
// the status check happen.
Result<void> put_root_back(const RestoreContext& context, const fs::path& top, std::string_view previous,
                           const std::optional<std::string>& root_snapshot, const std::vector<std::string>& extra,
                           const std::set<std::string>& leave, const nlohmann::ordered_json& op,
                           const SpotlightHook& hook) {
  const GitRunner& git = context.git;
  // The root snapshot comes back only when it was taken on top of the previous position: a branch
  // that moved meanwhile keeps its own files.
  const bool restore =
      root_snapshot && same_answer(rev_parse(git, top, *root_snapshot + "^"), rev_parse(git, top, previous));
  if (!previous.empty()) {
    TRY(check_out_previous(git, top, previous));
    if (hook) hook("root checked out");
  }
  if (!restore) {
    // Untracked files are left out, so they can't make this check fail.
    const std::string status = TRY(git.run_git(top, {"status", "--porcelain", "--untracked-files=no"}));
    if (!base::trim(status).empty()) return Error("some files didn't go back");
    return {};
  }

  auto session = TRY(context.snapshots.restore_snapshot_commit(top, *root_snapshot, extra, leave, op));
  TRY(after_root_restore(context, std::move(session), *root_snapshot, op));
  if (hook) hook("root files back");
  // Takes the same extra and leave sets as the restore, so both work on the same choice of paths.
  const std::vector<std::string> changed =
      TRY(context.snapshots.snapshot_changes_since(top, *root_snapshot, extra, leave));
  const std::set<std::string> ignored = TRY(context.snapshots.git_ignored_paths(top, changed));
  const std::set<std::string> brought_in(extra.begin(), extra.end());
  std::vector<std::string> left_over;
  // A path is forgiven only when both conditions hold. An ignored build/x.o listed in extra
  // passes; the same file missing from extra, or an extra file that isn't ignored, is reported.
  for (const auto& path : changed)
    if (!(brought_in.contains(path) && ignored.contains(path))) left_over.push_back(path);
  if (!left_over.empty()) return Error("some files didn't go back (" + join_texts(left_over, ", ") + ")");
  return {};
}

}  // namespace lumo::workspace
