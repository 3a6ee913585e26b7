// What the workspace operations (checkpoints, turn diffs, removal, archive, restore, fork,
// Spotlight) need of the snapshot code, as one abstract class: the snapshot group sits above this
// one, so the workspace code reaches it only through here. The implementation is
// snapshot::Services (snapshot/Services.h); tests use it on real repositories.
//
// Methods are kept in alphabetical order of their names.
#pragma once

#include "base/Result.h"
#include "platform/ProcessCommand.h"
#include "records/JsonValue.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// The repository that holds a folder.
struct SnapshotRepo {
  std::filesystem::path git_dir;    // absolute; a linked worktree's own git folder
  std::filesystem::path top_level;  // the work tree's top folder
  std::string prefix;               // the folder below the top, "src/" ("" at the top)
};

// A repository claimed for a restore by the calling thread: while it is held, no other thread of
// the process restores, snapshots or prepares the private index of that repository. Given back
// by `release` or, at the latest, when it goes; a claim the thread already held releases nothing.
class RepoClaim {
 public:
  virtual ~RepoClaim() = default;
  virtual void release() = 0;
};

// A restore of snapshot files into a work tree, under its journal. The journal stays open until
// the session is completed (`hash_saved_files`) or given up (`describe_restore_failure`).
class RestoreSession {
 public:
  virtual ~RestoreSession() = default;
  // The work tree's top folder.
  virtual const std::filesystem::path& top() const = 0;
  // Repository-relative paths the restore wrote, and those it removed.
  virtual const std::vector<std::string>& written() const = 0;
  virtual const std::vector<std::string>& removed() const = 0;
  // The paths of the restore's per-file entries.
  virtual std::vector<std::string> entry_paths() const = 0;
  // Submodules left at a newer commit, and files not put back exactly (left as they were).
  virtual const std::vector<std::string>& newer_submodules() const = 0;
  virtual const std::vector<std::string>& inexact() const = 0;
};

// Whether a restore also removes untracked files the snapshot lacks (git's ignored ones never).
enum class RemoveUntracked { No, Yes };

// What recovering an interrupted restore has to tell, and the chat it is for: the target may
// name a "folder" and a "sid".
struct RestoreNotice {
  std::string text;
  records::JsonValue target;
};

// Whether a snapshot first brings the kept private index up to date (holding the repository's
// claim only for that) or claims the repository for its whole run.
enum class SnapshotRefresh { No, Yes };

// What a snapshot taken just before a restore read ahead for it while git wrote its tree; only the
// snapshot services look inside.
class SnapshotReadAhead {
 public:
  virtual ~SnapshotReadAhead() = default;
};

// A git object (a snapshot's tree or commit) being written while its caller goes on: take() waits
// for it and gives its id, or why it couldn't be written (the same answer each time).
class PendingGitObject {
 public:
  virtual ~PendingGitObject() = default;
  virtual Result<std::string> take() = 0;
};

// A snapshot commit just written (or, from snapshot_before_restore, being written).
struct TakenSnapshot {
  std::string commit;               // "" while `pending_commit` writes it
  std::string tree;                 // the commit's tree ("" when not known, or while `pending_tree` writes it)
  std::string head;                 // HEAD as the snapshot read it, its parent ("" when not known)
  std::set<std::string> filtered;   // files whose bytes pass through a filter driver
  std::set<std::string> hands_off;  // files the snapshot holds no exact copy of
  std::shared_ptr<SnapshotReadAhead> read_ahead;  // for snapshot_before_restore's restore, or none
  std::shared_ptr<PendingGitObject> pending_commit;  // snapshot_before_restore's commit, and tree
  std::shared_ptr<PendingGitObject> pending_tree;
};

// What a snapshot's trailers say it could not hold exactly.
struct SnapshotTrailers {
  std::map<std::string, std::string> filtered;   // path -> filter driver
  std::map<std::string, std::string> hands_off;  // path -> salted fingerprint ("" when unknown)
};

class SnapshotServices {
 public:
  virtual ~SnapshotServices() = default;

  // Claims the folder's repository (waiting while another thread holds it); fails when git can't
  // say where the repository is.
  virtual Result<std::unique_ptr<RepoClaim>> claim_repo_restore(const std::filesystem::path& folder) = 0;
  // Nothing when the files the session wrote match the snapshot (line-ending-only differences
  // accepted for `eol_edits`), else the difference as the error.
  virtual Result<void> compare_worktree_to_snapshot(RestoreSession& session,
                                                    const std::set<std::string>& eol_edits) = 0;
  // Cuts the chat the op names back to its checkpoint; fails when its transcript couldn't take the
  // entry that records the work (snapshot/ChatCut.h).
  virtual Result<void> cut_chat_history(const nlohmann::ordered_json& op) = 0;
  // Deletes the Spotlight root ref and the Spotlight state file; failures are ignored.
  virtual void delete_spotlight_root_ref(const std::filesystem::path& top,
                                         const std::filesystem::path& state_file) = 0;
  // "<path> can't be put back exactly, so Lumo left it as it is" and the like; none for no paths.
  virtual std::optional<std::string> describe_inexact_files(const std::vector<std::string>& paths) = 0;
  // The message for a restore that stopped part way, from its journal; the session is used up.
  virtual std::string describe_restore_failure(std::unique_ptr<RestoreSession> session, std::string_view error) = 0;
  // The scope a restore of the snapshot into a folder with `prefix` covers, or why it doesn't fit.
  virtual Result<std::string> describe_snapshot(std::string_view prefix, std::string_view commit_text) = 0;
  // Path to fingerprint for those of the repository-relative paths whose files can be read.
  virtual Result<std::map<std::string, std::string>> fingerprint_files(const std::filesystem::path& top,
                                                                       const std::vector<std::string>& paths) = 0;
  // The git folder of the folder's repository; none when there is none.
  virtual std::optional<std::string> git_dir_of(const std::filesystem::path& folder) = 0;
  // Those of the repository-relative `paths` that git ignores in the work tree at `top`.
  virtual Result<std::set<std::string>> git_ignored_paths(const std::filesystem::path& top,
                                                          const std::vector<std::string>& paths) = 0;
  // Completes the session; the note for the chat about files kept aside, when there is one.
  virtual std::optional<std::string> hash_saved_files(std::unique_ptr<RestoreSession> session) = 0;
  // Appends the step "Applied" with the op to the session's journal.
  virtual Result<void> journal_append_step(RestoreSession& session, const nlohmann::ordered_json& op) = 0;
  // The repository of the folder: "git didn't say where the repo is" when there is none.
  virtual Result<SnapshotRepo> locate_git_repo(const std::filesystem::path& folder) = 0;
  // The private snapshot index brought up to date for the paths (sorted, each once).
  virtual Result<void> prepare_snapshot_index(RestoreSession& session, const std::vector<std::string>& paths) = 0;
  // The snapshot's line-ending edits; none when the commit has none or can't be read.
  virtual std::optional<std::vector<std::string>> read_snapshot_commit(const std::filesystem::path& folder,
                                                                       std::string_view commit) = 0;
  // Whether the revision names an exact snapshot commit; false for any other commit and any failure.
  virtual bool read_snapshot_scope(const std::filesystem::path& folder, std::string_view revision) = 0;
  virtual Result<SnapshotTrailers> read_snapshot_trailers(const std::filesystem::path& top,
                                                          std::string_view commit) = 0;
  // Finishes or rolls back restores an earlier run left half done in the folder's repository.
  virtual Result<std::vector<RestoreNotice>> recover_restore_journal(
      const std::filesystem::path& folder, const std::optional<std::filesystem::path>& project) = 0;
  // Whether what an earlier snapshot of the folder found of its repository (where it is, a HEAD
  // commit, the settings it reads, read under `env`) still holds: a snapshot now is expected to
  // succeed. False whenever that can't be told without git.
  virtual bool repository_known(const std::filesystem::path& folder, const platform::EnvPairs& env) = 0;
  // Puts the folder's part of the work tree back to the snapshot under a restore journal whose
  // first step records `op`. `current` is the snapshot of the present files just taken; none: a
  // tree of the present files is made first.
  virtual Result<std::unique_ptr<RestoreSession>> restore_snapshot_at_head(const std::filesystem::path& folder,
                                                                           std::string_view commit,
                                                                           const TakenSnapshot* current,
                                                                           RemoveUntracked remove_untracked,
                                                                           const nlohmann::ordered_json& op) = 0;
  // Makes the whole work tree exactly the snapshot's files under a restore journal: `extra` are
  // paths present now that the snapshot lacks, `leave` paths left as they are.
  virtual Result<std::unique_ptr<RestoreSession>> restore_snapshot_commit(const std::filesystem::path& top,
                                                                          std::string_view commit,
                                                                          const std::vector<std::string>& extra,
                                                                          const std::set<std::string>& leave,
                                                                          const nlohmann::ordered_json& op) = 0;
  // Git's raw standard output, with `env` set and `input` on its standard input; a git that fails
  // gives its trimmed standard error as the error.
  virtual Result<std::string> run_git_piped(const std::filesystem::path& folder, const platform::EnvPairs& env,
                                            std::optional<std::string> input,
                                            const std::vector<std::string>& args) = 0;
  // SHA-256 of `prefix` followed by the file's bytes, in lower-case hex.
  virtual Result<std::string> sha256_file_with_prefix(std::string_view prefix,
                                                      const std::filesystem::path& file) = 0;
  // The repository-relative paths where the work tree at `top` differs from the snapshot, or
  // can't be compared exactly (those last); `extra` are paths the snapshot may lack, `leave`
  // paths not to look at.
  virtual Result<std::vector<std::string>> snapshot_changes_since(const std::filesystem::path& top,
                                                                  std::string_view commit,
                                                                  const std::vector<std::string>& extra,
                                                                  const std::set<std::string>& leave) = 0;
  // Nothing changed in the work tree at `top` from `since` until now, as the work trees' watch
  // tells once it has caught up; false where it can't tell (no watch, lost notices, a tree it
  // hasn't watched since then).
  virtual bool worktree_unchanged_since(const std::filesystem::path& top,
                                        std::chrono::steady_clock::time_point since) = 0;
  // Waits, as that question does, until the watch knows every change made in the work tree at
  // `top` so far, and asks it nothing: a snapshot's question about an earlier moment (the one its
  // kept index was brought up to date at) still has its answer. False where it can't tell.
  virtual bool worktree_watch_caught_up(const std::filesystem::path& top) = 0;
  // Those of `paths` whose file or link already holds exactly the snapshot's content.
  virtual Result<std::set<std::string>> snapshot_paths_to_restore(const std::filesystem::path& top,
                                                                  std::string_view commit,
                                                                  const std::vector<std::string>& paths) = 0;
  // A snapshot commit of the folder's whole work tree; the user's index, branch and files stay
  // as they are. No ref names it: the caller keeps it reachable.
  virtual Result<TakenSnapshot> snapshot_worktree(const std::filesystem::path& folder, std::string_view message,
                                                  const platform::EnvPairs& env, SnapshotRefresh refresh) = 0;
  // The same through the kept private index, for a restore to the snapshot commit `restoring_to`
  // that follows at once: what that restore will read may be read while git writes the tree
  // (`read_ahead`), and restore_snapshot_at_head takes it when it still holds. The commit (and
  // with the repository held for the restore, the tree) is written while the restore goes on
  // (`pending_commit`, `pending_tree`; `commit` and `tree` stay empty). Take the commit before
  // the restore ends.
  virtual Result<TakenSnapshot> snapshot_before_restore(const std::filesystem::path& folder,
                                                        std::string_view message, const platform::EnvPairs& env,
                                                        std::string_view restoring_to) = 0;
  // The tree snapshot_worktree would commit, without the commits: the folder's files as they are
  // now, for a comparison with a snapshot commit. Fails where that snapshot's tree can't be made.
  virtual Result<std::string> snapshot_worktree_tree(const std::filesystem::path& folder,
                                                     const platform::EnvPairs& env) = 0;
  // The paths at which the repository's own index differs from the commit's tree (conflict
  // stages, other content or mode, a path on one side only), sorted.
  virtual Result<std::vector<std::string>> tracked_paths_at(const std::filesystem::path& top,
                                                            std::string_view commit) = 0;
  // The paths of the snapshot that a restore of it won't take (names Lumo never writes in a
  // repository: control or reserved characters, a trailing space or dot...): of every file the
  // snapshot holds and of those it removed from its parent, in byte order.
  virtual Result<std::vector<std::string>> unwritable_snapshot_paths(const std::filesystem::path& folder,
                                                                     std::string_view commit) = 0;
};

}  // namespace lumo::workspace
