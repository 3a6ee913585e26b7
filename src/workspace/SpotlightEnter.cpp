/*
 * Entering runs in two halves. The first only inspects the root and takes snapshots of the
 * workspace and the root, so a refusal there leaves the root's files, index and HEAD alone. The
 * second sets the root ref, writes a state with `settled` false, and only then changes the root
 * through show_snapshot_in_root, which leaves it on a detached HEAD. When that call fails, the
 * root snapshot and the remembered position are used to go back. After success the state gets
 * fingerprints of files git can't compare exactly, and `settled` becomes true.
 */
#include "workspace/Spotlight.h"

#include "base/Text.h"
#include "platform/DataFolder.h"
#include "workspace/GitArgs.h"
#include "workspace/GitReaders.h"
#include "workspace/GitRunner.h"
#include "workspace/RestoreNotes.h"
#include "workspace/SnapshotServices.h"
#include "workspace/SpotlightPaths.h"
#include "workspace/SpotlightState.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/WorkspaceRecords.h"

#include <nlohmann/json.hpp>

namespace lumo::workspace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Snapshot commits have no ref of their own, so this one keeps the root's snapshot reachable for
// as long as Spotlight may need to go back to it.
inline constexpr std::string_view kRootRef = "refs/lumo-spotlight/root";

// Where the root is now: its branch, or the commit of a detached HEAD.
Result<std::string> root_position(const GitRunner& git, const fs::path& top) {
  // On a detached HEAD git succeeds here but prints nothing, so empty output, like a failure,
  // falls through to the commit id. The result is either a name such as "main" or a full id.
  auto branch = git.run_git(top, {"branch", "--show-current"});
  if (branch && !branch->empty()) return *branch;
  return git.run_git(top, {"rev-parse", "HEAD"});
}

// The root's files the checkout would replace that the root snapshot holds no exact copy of.
Result<std::vector<std::string>> replaced_hands_off(const GitRunner& git, const fs::path& top,
                                                    const TakenSnapshot& root) {
  // A file with no exact copy matters here only where HEAD and the root snapshot differ at its
  // path. With `-z` names come unquoted, so they can be looked up in `hands_off` as they are.
  const std::string output = TRY(git.run_git_bytes(
      top, GitArgs({"diff-tree", "-r", "-z", "--name-only", "--no-renames"}).revision("HEAD").revision(root.commit)));
  std::vector<std::string> replaced;
  for (std::string_view field : nul_fields(output))
    if (root.hands_off.contains(std::string(field))) replaced.emplace_back(field);
  return replaced;
}

ordered_json paths_array(const std::set<std::string>& paths) {
  // Starting from an explicit array makes an empty set come out as [] and not null.
  ordered_json array = ordered_json::array();
  for (const auto& path : paths) array.push_back(path);
  return array;
}

}  // namespace

// Git's checkout moves HEAD and the index, then the restore session brings the files to the
// snapshot's exact content. The two checks at the end make success mean that both HEAD and the
// files were seen to match.
Result<void> show_snapshot_in_root(const RestoreContext& context, const fs::path& top, std::string_view snapshot,
                                   const std::vector<std::string>& removed, const std::set<std::string>& leave,
                                   const ordered_json& op, const SpotlightHook& hook) {
  const GitRunner& git = context.git;
  // The snapshot goes to `git checkout` as a plain argument ahead of the "--", where text with a
  // leading dash would be read as an option.
  TRY(check_not_option(snapshot));
  auto checkout = git.run_git(top, {"checkout", "--detach", "-q", std::string(snapshot), "--"});
  // Git runs the post-checkout hook once the checkout is made, and a hook that fails fails the
  // command: HEAD at the snapshot says the checkout was made all the same, as leaving finds too.
  if (!checkout && head_at(git, top, snapshot))
    git.logger().line("[lumo] spotlight: the checkout was made, though git said: " +
                      base::to_valid_utf8(checkout.error().message()));
  else if (!checkout)
    return checkout.error().with_message(checkout.error().message().empty()
                                             ? "git's checkout failed (a hook, perhaps)"
                                             : checkout.error().message());
  if (hook) hook("workspace checked out");
  auto session = TRY(context.snapshots.restore_snapshot_commit(top, snapshot, removed, leave, op));
  TRY(after_root_restore(context, std::move(session), snapshot, op));
  // Both sides are resolved to full ids, so the comparison holds however the snapshot was spelled.
  // HEAD is read after the restore, not taken from the checkout's exit status.
  const std::string head = TRY(git.run_git(top, {"rev-parse", "HEAD"}));
  const std::string wanted = TRY(git.run_git(top, GitArgs({"rev-parse", "--verify"}).revision(snapshot)));
  if (head != wanted) return Error("git didn't move the repo root");
  // `removed` and `leave` must be the same as for the restore: a path left alone on purpose would
  // otherwise be reported as a mismatch.
  const std::vector<std::string> changed = TRY(context.snapshots.snapshot_changes_since(top, snapshot, removed, leave));
  if (!changed.empty()) return Error("the repo root didn't come out as the workspace (" + join_texts(changed, ", ") + ")");
  return {};
}

Result<ordered_json> enter_spotlight(const RestoreContext& context, std::string_view project_folder,
                                     std::string_view workspace_id, const SpotlightHook& hook) {
  const GitRunner& git = context.git;
  SnapshotServices& snapshots = context.snapshots;

  auto workspace = load_workspace(git, context.data, project_folder, workspace_id);
  if (!workspace) return Error("no such workspace");
  if (workspace->implicit) return Error("this workspace IS the root");
  auto toplevel = repo_toplevel(git, fs::path(project_folder));
  if (!toplevel) return Error("not a git repository");
  const fs::path top = *toplevel;

  // Taken before the root is examined and held until return, so no other thread of the process can
  // restore or snapshot this repository between the checks and the checkout.
  auto claim = TRY(snapshots.claim_repo_restore(top));
  TRY(ensure_folder_idle(context, top, project_folder));
  // An unsettled state left by a crash counts as active too, so the way out of it is
  // exit_spotlight, not a second entering.
  if (read_spotlight_state(context.data, project_folder))
    return Error("Spotlight is already active — exit it first");
  // Git's status doesn't list ignored files, so a clean answer isn't enough: root_paths_in_the_way
  // looks for those the workspace would overwrite.
  const std::string status = TRY(git.run_git(top, {"status", "--porcelain"}));
  if (!base::trim(status).empty())
    return Error("the repo root has uncommitted changes — commit or stash them first");
  const std::string previous = TRY(root_position(git, top));

  const TakenSnapshot shown = TRY(snapshots.snapshot_worktree(workspace->directory, "lumo spotlight " + workspace->name,
                                                              git.identity_env(), SnapshotRefresh::Yes));
  const std::vector<std::string> in_the_way = TRY(root_paths_in_the_way(git, top, shown.commit));
  if (!in_the_way.empty())
    return Error("Spotlight would overwrite files the repo root ignores and this workspace has: " +
                 first_five_names(in_the_way) + ". Move them out of the repo root first. Nothing was changed.");
  const TakenSnapshot root =
      TRY(snapshots.snapshot_worktree(top, "lumo spotlight root", git.identity_env(), SnapshotRefresh::Yes));
  const std::vector<std::string> replaced = TRY(replaced_hands_off(git, top, root));
  if (!replaced.empty())
    return Error("Spotlight would replace " + join_texts(replaced, ", ") +
                 " in the repo root, and Lumo couldn't put back those bytes exactly: their filter doesn't bring them "
                 "back. Commit them or move them out first. Nothing was changed.");
  // The root snapshot can't bring these files back byte for byte, so both showing the workspace
  // and going back leave them untouched.
  const std::set<std::string>& leave = root.hands_off;

  const auto state_path = spotlight_state_path(context.data, project_folder);
  if (!state_path) return Error("this project has no folder");
  // The ref comes before the state, so a state on disk doesn't name a root snapshot that git could
  // already have pruned.
  TRY(git.run_git(top, GitArgs({"update-ref"}).revision(kRootRef).revision(root.commit)));
  if (hook) hook("root ref set");
  // `prev` and `root` are what leaving needs to go back. `settled` stays false until the root has
  // been checked, so after a crash in between, exit_spotlight doesn't mistake half-changed files
  // for the user's edits.
  ordered_json state = {{"workspace_id", workspace->id},
                        {"name", workspace->name},
                        {"branch", workspace->branch},
                        {"prev", previous},
                        {"commit", shown.commit},
                        {"root", root.commit},
                        {"since", context.data.clock().now_unix_ms()},
                        {"settled", false},
                        {"leave", paths_array(leave)},
                        {"folder", std::string(project_folder)}};
  // Must succeed before the checkout: without it the root would sit on a detached HEAD with no
  // record of where it was.
  if (auto written = write_spotlight_state(context.data, *state_path, state); !written) {
    // Best effort: the ref may be gone already.
    (void)git.run_git(top, GitArgs({"update-ref", "-d"}).revision(kRootRef));
    return written.error().with_context("Spotlight couldn't start");
  }
  if (hook) hook("state written");
  const ordered_json op = spotlight_operation(project_folder);

  // Paths the root snapshot has and the workspace snapshot lacks. With a.txt and b.txt in the root
  // and b.txt and c.txt in the workspace, this is a.txt; `added`, for the way back, is c.txt.
  const std::vector<std::string> removed = TRY(paths_not_in_commit(git, top, shown.commit, {root.commit}));
  if (auto shown_in_root = show_snapshot_in_root(context, top, shown.commit, removed, leave, op, hook);
      !shown_in_root) {
    const Error failure = shown_in_root.error();
    const std::vector<std::string> added = TRY(paths_not_in_commit(git, top, root.commit, {shown.commit}));
    auto back = put_root_back(context, top, previous, root.commit, added, leave, op);
    if (back) {
      // The ref and state go only once the root is back. If going back fails they stay, and
      // exit_spotlight can try again from them.
      snapshots.delete_spotlight_root_ref(top, *state_path);
      return failure.with_message("Spotlight couldn't finish: " + failure.message() +
                                  ". The repo root is back as it was.");
    }
    return failure.with_message(
        "Spotlight couldn't finish: " + failure.message() + ". Going back didn't work either (" +
        back.error().message() +
        "), so the repo root is on a temporary checkout, with files of both sides. Nothing is lost: close "
        "what holds those files, then choose Exit Spotlight.");
  }
  if (hook) hook("workspace shown");

  const SnapshotTrailers trailers = TRY(snapshots.read_snapshot_trailers(top, shown.commit));
  std::vector<std::string> inexact;
  for (const auto& [path, print] : trailers.hands_off) inexact.push_back(path);
  // The union of files inexact in the workspace's snapshot and in the root's. Comparing with a
  // commit can't settle whether these changed, so leaving compares their fingerprints instead.
  std::set<std::string> printed(inexact.begin(), inexact.end());
  printed.insert(leave.begin(), leave.end());
  const auto prints =
      TRY(snapshots.fingerprint_files(top, std::vector<std::string>(printed.begin(), printed.end())));
  state["settled"] = true;
  state["prints"] = ordered_json::object();
  for (const auto& [path, print] : prints) state["prints"][path] = print;
  // The state is found again from git at the next start.
  (void)write_spotlight_state(context.data, *state_path, state);
  if (hook) hook("settled");

  // Added after the state was written, so this note reaches the caller only. On disk it would be
  // returned by exit_spotlight, which hands back the state's `note`.
  if (auto inexact_note = snapshots.describe_inexact_files(inexact))
    state["note"] = *inexact_note + ": the repo root has git's checkout of it, which may differ from the workspace's file.";
  return state;
}

}  // namespace lumo::workspace
