// The snapshot code as the workspace operations reach it (workspace/SnapshotServices.h): each
// method hands its call to the snapshot function that does the work, with the git runner it was
// made with.
#pragma once

#include "platform/Forward.h"
#include "snapshot/RestoreJournal.h"
#include "workspace/SnapshotServices.h"
#include "workspace/WorkTreeChanges.h"

#include <memory>

namespace lumo::workspace {
class GitRunner;
}

namespace lumo::snapshot {

namespace detail {
class FolderRemover;
}

class Services final : public workspace::SnapshotServices {
 public:
  // The runner must outlive the services.
  explicit Services(const workspace::GitRunner& git);
  // With the data folder, where recovering a restore and cutting a chat back find the chats; both
  // must outlive the services.
  Services(const workspace::GitRunner& git, const platform::DataFolder& data);
  // With what a watcher saw change in the work trees too, so that a snapshot asks git about the
  // changed files alone where it can (update_snapshot_index); it must outlive the services.
  Services(const workspace::GitRunner& git, const platform::DataFolder& data,
           workspace::WorkTreeChangeSource& tree_changes);
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;
  // Waits until the finished restores' folders are removed.
  ~Services() override;

  // Watches the journal steps of every later restore of a snapshot at HEAD (a test stops a
  // restore at one of them as a crash there would).
  void set_step_hook(StepHook hook) { m_step_hook = std::move(hook); }

  Result<std::unique_ptr<workspace::RepoClaim>> claim_repo_restore(const std::filesystem::path& folder) override;
  Result<void> compare_worktree_to_snapshot(workspace::RestoreSession& session,
                                            const std::set<std::string>& eol_edits) override;
  Result<void> cut_chat_history(const nlohmann::ordered_json& op) override;
  void delete_spotlight_root_ref(const std::filesystem::path& top, const std::filesystem::path& state_file) override;
  std::optional<std::string> describe_inexact_files(const std::vector<std::string>& paths) override;
  std::string describe_restore_failure(std::unique_ptr<workspace::RestoreSession> session,
                                       std::string_view error) override;
  Result<std::string> describe_snapshot(std::string_view prefix, std::string_view commit_text) override;
  Result<std::map<std::string, std::string>> fingerprint_files(const std::filesystem::path& top,
                                                               const std::vector<std::string>& paths) override;
  std::optional<std::string> git_dir_of(const std::filesystem::path& folder) override;
  Result<std::set<std::string>> git_ignored_paths(const std::filesystem::path& top,
                                                  const std::vector<std::string>& paths) override;
  std::optional<std::string> hash_saved_files(std::unique_ptr<workspace::RestoreSession> session) override;
  Result<void> journal_append_step(workspace::RestoreSession& session, const nlohmann::ordered_json& op) override;
  Result<workspace::SnapshotRepo> locate_git_repo(const std::filesystem::path& folder) override;
  Result<void> prepare_snapshot_index(workspace::RestoreSession& session,
                                      const std::vector<std::string>& paths) override;
  std::optional<std::vector<std::string>> read_snapshot_commit(const std::filesystem::path& folder,
                                                               std::string_view commit) override;
  bool read_snapshot_scope(const std::filesystem::path& folder, std::string_view revision) override;
  Result<workspace::SnapshotTrailers> read_snapshot_trailers(const std::filesystem::path& top,
                                                             std::string_view commit) override;
  Result<std::vector<workspace::RestoreNotice>> recover_restore_journal(
      const std::filesystem::path& folder, const std::optional<std::filesystem::path>& project) override;
  bool repository_known(const std::filesystem::path& folder, const platform::EnvPairs& env) override;
  Result<std::unique_ptr<workspace::RestoreSession>> restore_snapshot_at_head(
      const std::filesystem::path& folder, std::string_view commit, const workspace::TakenSnapshot* current,
      workspace::RemoveUntracked remove_untracked, const nlohmann::ordered_json& op) override;
  Result<std::unique_ptr<workspace::RestoreSession>> restore_snapshot_commit(
      const std::filesystem::path& top, std::string_view commit, const std::vector<std::string>& extra,
      const std::set<std::string>& leave, const nlohmann::ordered_json& op) override;
  Result<std::string> run_git_piped(const std::filesystem::path& folder, const platform::EnvPairs& env,
                                    std::optional<std::string> input, const std::vector<std::string>& args) override;
  Result<std::string> sha256_file_with_prefix(std::string_view prefix, const std::filesystem::path& file) override;
  Result<std::vector<std::string>> snapshot_changes_since(const std::filesystem::path& top, std::string_view commit,
                                                          const std::vector<std::string>& extra,
                                                          const std::set<std::string>& leave) override;
  Result<std::set<std::string>> snapshot_paths_to_restore(const std::filesystem::path& top, std::string_view commit,
                                                          const std::vector<std::string>& paths) override;
  Result<workspace::TakenSnapshot> snapshot_before_restore(const std::filesystem::path& folder,
                                                          std::string_view message, const platform::EnvPairs& env,
                                                          std::string_view restoring_to) override;
  Result<workspace::TakenSnapshot> snapshot_worktree(const std::filesystem::path& folder, std::string_view message,
                                                     const platform::EnvPairs& env,
                                                     workspace::SnapshotRefresh refresh) override;
  Result<std::string> snapshot_worktree_tree(const std::filesystem::path& folder,
                                             const platform::EnvPairs& env) override;
  bool worktree_unchanged_since(const std::filesystem::path& top,
                                std::chrono::steady_clock::time_point since) override;
  bool worktree_watch_caught_up(const std::filesystem::path& top) override;
  Result<std::vector<std::string>> tracked_paths_at(const std::filesystem::path& top,
                                                    std::string_view commit) override;
  Result<std::vector<std::string>> unwritable_snapshot_paths(const std::filesystem::path& folder,
                                                             std::string_view commit) override;

 private:
  const workspace::GitRunner* m_git;
  const platform::DataFolder* m_data = nullptr;  // none: no chat is cut back, no restore recovered
  workspace::WorkTreeChangeSource* m_tree_changes = nullptr;  // none: every snapshot walks its tree
  StepHook m_step_hook;
  // Removes the folders of finished restores while their callers go on.
  std::unique_ptr<detail::FolderRemover> m_remover;
};

// The services over `git`, which must outlive them.
std::unique_ptr<workspace::SnapshotServices> make_snapshot_services(const workspace::GitRunner& git);
// The same with the data folder (see Services).
std::unique_ptr<workspace::SnapshotServices> make_snapshot_services(const workspace::GitRunner& git,
                                                                    const platform::DataFolder& data);
// The same with the work trees' watched changes (see Services).
std::unique_ptr<workspace::SnapshotServices> make_snapshot_services(const workspace::GitRunner& git,
                                                                    const platform::DataFolder& data,
                                                                    workspace::WorkTreeChangeSource& tree_changes);

}  // namespace lumo::snapshot
