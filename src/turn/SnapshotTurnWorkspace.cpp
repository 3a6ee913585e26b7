#include "turn/SnapshotTurnWorkspace.h"

#include "platform/FileAccess.h"
#include "platform/FileTree.h"

#include "workspace/BranchGuard.h"
#include "workspace/ChangedFiles.h"
#include "workspace/GitRunner.h"
#include "workspace/SetupTable.h"
#include "workspace/SnapshotServices.h"
#include "workspace/TurnCheckpoints.h"
#include "workspace/TurnDiff.h"
#include "workspace/UserEdits.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumo::turn {

bool SnapshotTurnWorkspace::setup_running(std::string_view sid) { return m_parts.setup.state(sid).state == "running"; }

void SnapshotTurnWorkspace::guard_chat_branch(std::string_view folder, std::string_view sid) {
  // The entry is in the transcript already.
  (void)workspace::guard_chat_branch(m_parts.snapshots.git, m_parts.snapshots.data, folder, sid);
}

Result<std::optional<std::uint64_t>> SnapshotTurnWorkspace::save_turn_checkpoint(std::string_view folder,
                                                                                 std::string_view sid,
                                                                                 const std::string& work_folder,
                                                                                 std::string_view request) {
  return workspace::save_turn_checkpoint(m_parts.snapshots, m_parts.checkpoint_locks, folder, sid, work_folder,
                                         request);
}

bool SnapshotTurnWorkspace::repository_known(const std::string& work_folder) {
  return workspace::repository_known(m_parts.snapshots, work_folder);
}

std::vector<workspace::ChangedFile> SnapshotTurnWorkspace::turn_diff(const std::string& work_folder,
                                                                     const std::string& commit) {
  return workspace::compute_turn_diff(m_parts.snapshots, work_folder, commit, std::nullopt);
}

// The top folder of the work tree, as git names it (the real path). A repository an earlier
// snapshot knows, whose folder holds its ".git", is its own top: git is asked only about others,
// which keeps a process off the end of every turn.
static std::optional<std::filesystem::path> work_tree_top(const workspace::SnapshotContext& snapshots,
                                                          const std::string& work_folder) {
  if (workspace::repository_known(snapshots, work_folder) &&
      platform::exists_following_links(std::filesystem::path(work_folder) / ".git")) {
    if (Result<std::filesystem::path> real = platform::canonical_path(work_folder)) return *real;
  }
  return workspace::repo_toplevel(snapshots.git, work_folder);
}

HeldTurnDiff SnapshotTurnWorkspace::held_turn_diff(const std::string& work_folder, const std::string& commit,
                                                   std::chrono::steady_clock::time_point since) {
  // The watch knows the work tree by its top folder, which the snapshots asked it about.
  std::optional<std::filesystem::path> top = work_tree_top(m_parts.snapshots, work_folder);
  if (top) {
    // What the agent wrote just before its result can reach the watch after `since`, and would
    // look like a change after the diff began. Once the watch has caught up those notices are
    // in, and the diff below, which reads the tree after that, starts the time from which a
    // change means it no longer holds. Only waited for, not asked about: a question about that
    // moment would give up what the agent changed before it, which the diff's snapshot asks the
    // watch for (from when the checkpoint brought its index up to date) instead of running git's
    // status over the whole tree.
    (void)m_parts.snapshots.snapshots.worktree_watch_caught_up(*top);
    since = std::chrono::steady_clock::now();
  }
  HeldTurnDiff held{turn_diff(work_folder, commit), [] { return false; }};
  if (top)
    held.still_holds = [&snapshots = m_parts.snapshots.snapshots, top = std::move(*top), since] {
      return snapshots.worktree_unchanged_since(top, since);
    };
  return held;
}

std::optional<nlohmann::ordered_json> SnapshotTurnWorkspace::check_branch_merged(std::string_view folder,
                                                                                std::string_view sid) {
  return workspace::check_branch_merged(m_parts.snapshots.git, m_parts.snapshots.data, m_parts.branch_notes, folder,
                                        sid);
}

std::optional<std::string> SnapshotTurnWorkspace::take_branch_note(std::string_view sid) {
  return m_parts.branch_notes.forget_branch_guard(sid);
}

std::optional<std::string> SnapshotTurnWorkspace::take_user_files_note(const std::string& work_folder) {
  return m_parts.user_edits.user_file_changes_note(work_folder);
}

const workspace::GitRunner* SnapshotTurnWorkspace::handoff_git() const { return &m_parts.snapshots.git; }

}  // namespace lumo::turn
