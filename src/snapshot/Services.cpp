/*
 * Puts the snapshot functions of this namespace behind the service interface that the workspace
 * code uses. Most methods pass their arguments on with the git runner and turn the result into the
 * interface's own types. A restore hands back a session that keeps the open journal; the caller
 * passes it to the steps that follow, and ends with either hash_saved_files or
 * describe_restore_failure, which take the session over. Calls are written with "snapshot::" where
 * a method has the same name as the function it calls, since the plain name would find the method
 * itself.
 */
#include "snapshot/Services.h"

#include "snapshot/ChatCut.h"
#include "snapshot/JournalRollback.h"
#include "snapshot/RepoPaths.h"
#include "snapshot/RestoreClaim.h"
#include "snapshot/RestoreEntryPoints.h"
#include "snapshot/RestoreJournal.h"
#include "snapshot/RestoreReadAhead.h"
#include "snapshot/RestoreRecovery.h"
#include "snapshot/Snapshot.h"
#include "snapshot/SnapshotCommit.h"
#include "snapshot/SnapshotCompare.h"
#include "snapshot/SnapshotGit.h"
#include "snapshot/WorktreeChecks.h"
#include "snapshot/detail/FolderRemover.h"
#include "workspace/GitRunner.h"

#include <nlohmann/json.hpp>

#include <system_error>
#include <utility>

namespace lumo::snapshot {

namespace {


// Carries a claim on a repository across the interface without showing its type. The claim is
// moved in, and the holder gives it back through release().
class HeldClaim final : public workspace::RepoClaim {
 public:
  explicit HeldClaim(RestoreClaim claim) : m_claim(std::move(claim)) {}
  void release() override { release_repo_restore(m_claim); }

 private:
  RestoreClaim m_claim;
};

// Only the keys cross the interface. restore_snapshot_at_head needs no more than whether the sets
// are empty, and reads the full lists back from the commit.
std::set<std::string> keys_of(const std::map<std::string, std::string>& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) keys.insert(key);
  return keys;
}

// The fields are filled by position, so their order must follow that of TakenSnapshot. Commit,
// tree and head are all handed over as plain values, and mixing them up could go unnoticed by the
// compiler.
workspace::TakenSnapshot taken_snapshot(WorktreeSnapshot taken) {
  return workspace::TakenSnapshot{std::move(taken.commit),     std::move(taken.tree),     std::move(taken.head),
                                  keys_of(taken.filtered),     keys_of(taken.hands_off), std::move(taken.read_ahead),
                                  std::move(taken.pending_commit), std::move(taken.pending_tree)};
}

// A restore whose files are in place, its journal still open.
class RestoredSession final : public workspace::RestoreSession {
 public:
  // The commit id is copied into a string, because the session outlives the view it was given.
  RestoredSession(WorktreeRestored restored, std::string_view snapshot)
      : result(std::move(restored)), commit(snapshot) {}

  // This and the other accessors that return references lead into `result`, so what they return
  // holds only as long as the session does.
  const std::filesystem::path& top() const override { return result.top; }
  const std::vector<std::string>& written() const override { return result.restored.changed; }
  const std::vector<std::string>& removed() const override { return result.restored.removed; }
  // Built anew at each call from the keys of the journal's held entries. It needs the journal
  // still in place, so it is of no use once the journal has been moved out.
  std::vector<std::string> entry_paths() const override {
    std::vector<std::string> paths;
    for (const auto& [path, held] : result.journal.held) paths.push_back(path);
    return paths;
  }
  const std::vector<std::string>& newer_submodules() const override { return result.restored.submodules; }
  const std::vector<std::string>& inexact() const override { return result.restored.left; }

  // Open to Services, whose methods cast the interface back to this class to reach the journal,
  // the head and the trailers.
  WorktreeRestored result;
  std::string commit;
};

}  // namespace

Result<std::unique_ptr<workspace::RepoClaim>> Services::claim_repo_restore(const std::filesystem::path& folder) {
  auto claim = TRY(snapshot::claim_repo_restore(*m_git, folder));
  return std::unique_ptr<workspace::RepoClaim>(std::make_unique<HeldClaim>(std::move(claim)));
}

Result<void> Services::compare_worktree_to_snapshot(workspace::RestoreSession& session,
                                                    const std::set<std::string>& eol_edits) {
  // The cast isn't checked at run time. Here and in the other methods that take a session, it must
  // be one that a restore of this class returned.
  auto& restored = static_cast<RestoredSession&>(session);
  // Asks for every difference from the snapshot's commit, with no extra paths and none left out;
  // the choice of which ones matter is made below.
  const auto changes = TRY(snapshot::snapshot_changes_since(*m_git, restored.top(), restored.commit, {}, {}));
  const std::set<std::string> written(restored.written().begin(), restored.written().end());
  std::string differing;
  // A difference counts only where this restore wrote the file and the caller hasn't named it as a
  // line ending edit. With changes a, b and c, of which a and b were written and b is in
  // `eol_edits`, the error names just a.
  for (const auto& path : changes)
    if (written.contains(path) && !eol_edits.contains(path)) differing += (differing.empty() ? "" : ", ") + path;
  if (!differing.empty()) return Error(differing + " didn't come back as the snapshot has it");
  return {};
}

Result<void> Services::cut_chat_history(const nlohmann::ordered_json& op) {
  // Without a data folder this succeeds and does nothing, unlike recover_restore_journal, which
  // reports an error then.
  if (!m_data) return {};
  return snapshot::cut_chat_history(records::JsonValue(op), *m_git, *m_data);
}

void Services::delete_spotlight_root_ref(const std::filesystem::path& top, const std::filesystem::path& state_file) {
  snapshot::delete_spotlight_root_ref(*m_git, top, state_file);
}

std::optional<std::string> Services::describe_inexact_files(const std::vector<std::string>& paths) {
  return snapshot::describe_inexact_files(paths);
}

// Takes the session over because the journal is moved out of it: after this call the caller has
// nothing left to continue the restore with. The session itself goes away on return.
std::string Services::describe_restore_failure(std::unique_ptr<workspace::RestoreSession> session,
                                               std::string_view error) {
  auto& restored = static_cast<RestoredSession&>(*session);
  return snapshot::describe_restore_failure(std::move(restored.result.journal), error, SayNothingChanged::No, *m_git);
}

Result<std::string> Services::describe_snapshot(std::string_view prefix, std::string_view commit_text) {
  return snapshot::describe_snapshot(prefix, commit_text);
}

Result<std::map<std::string, std::string>> Services::fingerprint_files(const std::filesystem::path& top,
                                                                     const std::vector<std::string>& paths) {
  return snapshot::fingerprint_files(*m_git, top, paths);
}

std::optional<std::string> Services::git_dir_of(const std::filesystem::path& folder) {
  return snapshot::git_dir_of(*m_git, folder);
}

Result<std::set<std::string>> Services::git_ignored_paths(const std::filesystem::path& top,
                                                          const std::vector<std::string>& paths) {
  return snapshot::git_ignored_paths(*m_git, top, paths);
}

// Without a data folder cut_chat_history does nothing and recover_restore_journal fails; without a
// change source the work tree is never reported as unchanged or its watch as caught up.
Services::Services(const workspace::GitRunner& git)
    : m_git(&git), m_remover(std::make_unique<detail::FolderRemover>(git.logger())) {}

Services::Services(const workspace::GitRunner& git, const platform::DataFolder& data)
    : m_git(&git), m_data(&data), m_remover(std::make_unique<detail::FolderRemover>(git.logger())) {}

// The runner, the data folder and the change source are kept as plain pointers, so all three must
// outlive this object. Only the folder remover is owned.
Services::Services(const workspace::GitRunner& git, const platform::DataFolder& data,
                   workspace::WorkTreeChangeSource& tree_changes)
    : m_git(&git),
      m_data(&data),
      m_tree_changes(&tree_changes),
      m_remover(std::make_unique<detail::FolderRemover>(git.logger())) {}

// Defined here, where FolderRemover's header is included, because deleting the owned remover needs
// its complete type.
Services::~Services() = default;

// Ends a restore that worked: the journal moves out of the session, which goes away on return. The
// callback hands folders to this object's remover for later deletion, so it must not be called
// once this object is gone.
std::optional<std::string> Services::hash_saved_files(std::unique_ptr<workspace::RestoreSession> session) {
  auto& restored = static_cast<RestoredSession&>(*session);
  return snapshot::hash_saved_files(std::move(restored.result.journal), *m_git,
                                    [this](std::filesystem::path folder) { m_remover->remove_later(std::move(folder)); });
}

// The session is only borrowed: the step goes into its open journal as an "Applied" record of the
// operation, and the session can be used further.
Result<void> Services::journal_append_step(workspace::RestoreSession& session, const nlohmann::ordered_json& op) {
  auto& restored = static_cast<RestoredSession&>(session);
  return snapshot::journal_append_step(restored.result.journal, records::step::Applied{records::JsonValue(op)});
}

Result<workspace::SnapshotRepo> Services::locate_git_repo(const std::filesystem::path& folder) {
  auto location = TRY(snapshot::locate_git_repo(*m_git, folder));
  return workspace::SnapshotRepo{std::move(location.git_dir), std::move(location.top_level),
                                 std::move(location.prefix)};
}

// Uses what the restore itself found out (trailers, head and whether the head matches) rather than
// looking it up again. A restore that saw no head passes null.
Result<void> Services::prepare_snapshot_index(workspace::RestoreSession& session,
                                              const std::vector<std::string>& paths) {
  auto& restored = static_cast<RestoredSession&>(session);
  WorktreeRestored& result = restored.result;
  return restore_index_entries(*m_git, result.journal, result.top, paths, result.trailers, result.head_matches,
                               result.head ? &*result.head : nullptr);
}

std::optional<std::vector<std::string>> Services::read_snapshot_commit(const std::filesystem::path& folder,
                                                                       std::string_view commit) {
  return snapshot::read_snapshot_commit(*m_git, folder, commit);
}

bool Services::read_snapshot_scope(const std::filesystem::path& folder, std::string_view revision) {
  return snapshot::read_snapshot_scope(*m_git, folder, revision);
}

Result<workspace::SnapshotTrailers> Services::read_snapshot_trailers(const std::filesystem::path& top,
                                                                     std::string_view commit) {
  // Filled by position: the filtered files first, then the hands-off ones.
  auto lists = TRY(snapshot::read_snapshot_trailers(*m_git, top, commit));
  return workspace::SnapshotTrailers{std::move(lists.filtered), std::move(lists.hands_off)};
}

bool Services::repository_known(const std::filesystem::path& folder, const platform::EnvPairs& env) {
  return snapshot_facts_kept(folder, env);
}

Result<std::vector<workspace::RestoreNotice>> Services::recover_restore_journal(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& project) {
  // Unlike cutting the chat history, recovery can't be skipped quietly: a caller told of success
  // would take it that no interrupted restore is left.
  if (!m_data) return Error("recovering a restore needs Lumo's data folder");
  auto outcomes = TRY(snapshot::recover_restore_journal(*m_git, *m_data, folder, project));
  std::vector<workspace::RestoreNotice> notices;
  // One notice for each outcome, in the same order; only the message and the operation are passed
  // on.
  for (auto& outcome : outcomes) notices.push_back({std::move(outcome.message), std::move(outcome.op)});
  return notices;
}

// The present state can come in three ways: a snapshot whose tree is still being written, a
// snapshot with a known commit or tree, or none, in which case a tree is made now. All three end
// up in one SnapshotTree, so the restore below is the same for each.
Result<std::unique_ptr<workspace::RestoreSession>> Services::restore_snapshot_at_head(
    const std::filesystem::path& folder, std::string_view commit, const workspace::TakenSnapshot* current,
    workspace::RemoveUntracked remove_untracked, const nlohmann::ordered_json& op) {
  // The present files: the snapshot just taken of them, or a tree made of them now.
  SnapshotTree tree;
  if (current) {
    // In this case `tree.tree` stays empty and the callback stands in for it. It holds its own
    // copy of the pending handle, so it doesn't depend on `current` staying alive.
    if (current->pending_tree) {
      // Written beside the restore: waited for only where the restore can't go by what was read ahead.
      tree.tree_when_written = [pending = current->pending_tree] { return pending->take(); };
    } else {
      // A snapshot that carries only its commit is resolved by git: "<commit>^{tree}" names the
      // tree that the commit points to, and --verify makes git fail unless that gives exactly one
      // object.
      tree.tree = current->tree.empty()
                      ? TRY(m_git->run_git(folder, {"rev-parse", "--verify", current->commit + "^{tree}"}))
                      : current->tree;
    }
    // An empty head is not passed on, so the restore can tell "no head was seen" from a head with
    // an id.
    if (!current->head.empty()) tree.head_seen = current->head;
    // Gives null when nothing was read ahead or when the object is of another type; the restore
    // then gets no read-ahead.
    tree.read_ahead = std::dynamic_pointer_cast<RestoreReadAhead>(current->read_ahead);
    // A snapshot with neither list wrote no trailer for them: nothing to read back. One whose
    // commit is still being written is waited for.
    if (!current->filtered.empty() || !current->hands_off.empty()) {
      const std::string written =
          current->commit.empty() && current->pending_commit ? TRY(current->pending_commit->take()) : current->commit;
      auto lists = TRY(snapshot::read_snapshot_trailers(*m_git, folder, written));
      tree.filtered = std::move(lists.filtered);
      tree.hands_off = std::move(lists.hands_off);
    }
  } else {
    tree = TRY(fresh_snapshot_tree(*m_git, folder, {}));
  }
  // The interface and this namespace each have their own RemoveUntracked, so the value is
  // translated by hand. Anything but Yes becomes No, the choice that removes less.
  auto result = TRY(snapshot::restore_snapshot_at_head(
      *m_git, folder, commit, tree,
      remove_untracked == workspace::RemoveUntracked::Yes ? RemoveUntracked::Yes : RemoveUntracked::No,
      records::JsonValue(op), m_step_hook));
  return std::unique_ptr<workspace::RestoreSession>(std::make_unique<RestoredSession>(std::move(result), commit));
}

// Takes no description of the present files, unlike restore_snapshot_at_head. The session it
// returns is of the same kind, so the same follow-up methods work on it.
Result<std::unique_ptr<workspace::RestoreSession>> Services::restore_snapshot_commit(
    const std::filesystem::path& top, std::string_view commit, const std::vector<std::string>& extra,
    const std::set<std::string>& leave, const nlohmann::ordered_json& op) {
  auto result = TRY(snapshot::restore_snapshot_commit(*m_git, top, commit, extra, leave, records::JsonValue(op)));
  return std::unique_ptr<workspace::RestoreSession>(std::make_unique<RestoredSession>(std::move(result), commit));
}

Result<std::string> Services::run_git_piped(const std::filesystem::path& folder, const platform::EnvPairs& env,
                                            std::optional<std::string> input, const std::vector<std::string>& args) {
  return run_git_piped_ok(*m_git, folder, {}, env, args, std::move(input));
}

Result<std::string> Services::sha256_file_with_prefix(std::string_view prefix, const std::filesystem::path& file) {
  return snapshot::sha256_file_with_prefix(prefix, file);
}

Result<std::vector<std::string>> Services::snapshot_changes_since(const std::filesystem::path& top,
                                                                  std::string_view commit,
                                                                  const std::vector<std::string>& extra,
                                                                  const std::set<std::string>& leave) {
  return snapshot::snapshot_changes_since(*m_git, top, commit, extra, leave);
}

// Returned as a set, so the paths come out sorted and each one once, whatever the order and
// repeats of the list.
Result<std::set<std::string>> Services::snapshot_paths_to_restore(const std::filesystem::path& top,
                                                                  std::string_view commit,
                                                                  const std::vector<std::string>& paths) {
  auto matching = TRY(paths_matching_snapshot(*m_git, top, commit, paths));
  return std::set<std::string>(matching.begin(), matching.end());
}

Result<workspace::TakenSnapshot> Services::snapshot_before_restore(const std::filesystem::path& folder,
                                                                   std::string_view message,
                                                                   const platform::EnvPairs& env,
                                                                   std::string_view restoring_to) {
  // The change source is passed as a pointer and is null when this object was made without one;
  // the same goes for the other snapshot calls below.
  return taken_snapshot(
      TRY(snapshot::snapshot_before_restore(*m_git, folder, message, env, restoring_to, m_tree_changes)));
}

Result<workspace::TakenSnapshot> Services::snapshot_worktree(const std::filesystem::path& folder,
                                                             std::string_view message, const platform::EnvPairs& env,
                                                             workspace::SnapshotRefresh refresh) {
  return taken_snapshot(TRY(snapshot::snapshot_worktree(*m_git, folder, message, env,
                                                       refresh == workspace::SnapshotRefresh::Yes ? Refresh::Yes
                                                                                                  : Refresh::No,
                                                       m_tree_changes)));
}

Result<std::string> Services::snapshot_worktree_tree(const std::filesystem::path& folder,
                                                    const platform::EnvPairs& env) {
  // Only the tree's id is kept; whatever else was found while making the tree is dropped.
  return TRY(snapshot::snapshot_worktree_tree(*m_git, folder, env, m_tree_changes)).tree;
}

bool Services::worktree_unchanged_since(const std::filesystem::path& top,
                                        std::chrono::steady_clock::time_point since) {
  // False also means "can't tell": no change source, or one that has no answer for this time span.
  // Only a known and empty list of changes gives true, so a caller may skip work on true but must
  // not read false as proof of a change.
  if (!m_tree_changes) return false;
  const std::optional<workspace::WorkTreeChanges> changes = m_tree_changes->changes_since(top, since);
  return changes && changes->paths.empty();
}

bool Services::worktree_watch_caught_up(const std::filesystem::path& top) {
  return m_tree_changes && m_tree_changes->caught_up(top);
}

// What comes back are the paths whose index entries differ from the commit, not every path that is
// tracked.
Result<std::vector<std::string>> Services::tracked_paths_at(const std::filesystem::path& top,
                                                            std::string_view commit) {
  return index_paths_differing_from_commit(*m_git, top, commit);
}

Result<std::vector<std::string>> Services::unwritable_snapshot_paths(const std::filesystem::path& folder,
                                                                     std::string_view commit) {
  return snapshot::unwritable_snapshot_paths(*m_git, folder, commit);
}

// Callers get only the interface. As with the constructors, what is passed to these three
// functions is not copied and must outlive the services.
std::unique_ptr<workspace::SnapshotServices> make_snapshot_services(const workspace::GitRunner& git) {
  return std::make_unique<Services>(git);
}

std::unique_ptr<workspace::SnapshotServices> make_snapshot_services(const workspace::GitRunner& git,
                                                                    const platform::DataFolder& data) {
  return std::make_unique<Services>(git, data);
}

std::unique_ptr<workspace::SnapshotServices> make_snapshot_services(const workspace::GitRunner& git,
                                                                    const platform::DataFolder& data,
                                                                    workspace::WorkTreeChangeSource& tree_changes) {
  return std::make_unique<Services>(git, data, tree_changes);
}

}  // namespace lumo::snapshot
