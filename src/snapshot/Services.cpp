#include "snapshot/Services.h"

#include "snapshot/ChatCut.h"
#include "snapshot/RestoreClaim.h"
#include "snapshot/RestoreJournal.h"
#include "snapshot/RestoreRecovery.h"
#include "snapshot/SnapshotCompare.h"
#include "snapshot/Snapshot.h"
#include "snapshot/SnapshotCommit.h"
#include "snapshot/SnapshotGit.h"
#include "snapshot/WorktreeChecks.h"

#include <nlohmann/json.hpp>

#include <system_error>
#include <utility>

namespace lumo::snapshot {

namespace {

// FIXME: the text of the services whose snapshot side is still being built.
inline constexpr std::string_view kRestoresNotBuilt = "restoring snapshot files isn't built yet";

class HeldClaim final : public workspace::RepoClaim {
 public:
  explicit HeldClaim(RestoreClaim claim) : m_claim(std::move(claim)) {}
  void release() override { release_repo_restore(m_claim); }

 private:
  RestoreClaim m_claim;
};

std::set<std::string> keys_of(const std::map<std::string, std::string>& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) keys.insert(key);
  return keys;
}

}  // namespace

Result<std::unique_ptr<workspace::RepoClaim>> Services::claim_repo_restore(const std::filesystem::path& folder) {
  auto claim = TRY(snapshot::claim_repo_restore(*m_git, folder));
  return std::unique_ptr<workspace::RepoClaim>(std::make_unique<HeldClaim>(std::move(claim)));
}

Result<void> Services::compare_worktree_to_snapshot(workspace::RestoreSession&, const std::set<std::string>&) {
  return Error(std::string(kRestoresNotBuilt));  // FIXME: the comparison after a restore
}

void Services::cut_chat_history(const nlohmann::ordered_json& op) {
  if (m_data) snapshot::cut_chat_history(records::JsonValue(op), *m_git, *m_data);
}

void Services::delete_spotlight_root_ref(const std::filesystem::path& top, const std::filesystem::path& state_file) {
  snapshot::delete_spotlight_root_ref(*m_git, top, state_file);
}

std::optional<std::string> Services::describe_inexact_files(const std::vector<std::string>& paths) {
  return snapshot::describe_inexact_files(paths);
}

std::string Services::describe_restore_failure(std::unique_ptr<workspace::RestoreSession>, std::string_view error) {
  return std::string(error);  // FIXME: the journal's account of a stopped restore
}

Result<std::string> Services::describe_snapshot(std::string_view prefix, std::string_view commit_text) {
  return snapshot::describe_snapshot(prefix, commit_text);
}

Result<std::map<std::string, std::string>> Services::fingerprint_files(const std::filesystem::path&,
                                                                     const std::vector<std::string>&) {
  return Error(std::string(kRestoresNotBuilt));  // FIXME: the salted prints of files
}

std::optional<std::string> Services::git_dir_of(const std::filesystem::path& folder) {
  return snapshot::git_dir_of(*m_git, folder);
}

Result<std::set<std::string>> Services::git_ignored_paths(const std::filesystem::path& top,
                                                          const std::vector<std::string>& paths) {
  return snapshot::git_ignored_paths(*m_git, top, paths);
}

std::optional<std::string> Services::hash_saved_files(std::unique_ptr<workspace::RestoreSession>) {
  return std::nullopt;  // FIXME: completing a restore session
}

Result<void> Services::journal_append_step(workspace::RestoreSession&, const nlohmann::ordered_json&) {
  return Error(std::string(kRestoresNotBuilt));  // FIXME: a restore session's journal
}

Result<workspace::SnapshotRepo> Services::locate_git_repo(const std::filesystem::path& folder) {
  auto location = TRY(snapshot::locate_git_repo(*m_git, folder));
  return workspace::SnapshotRepo{std::move(location.git_dir), std::move(location.top_level),
                                 std::move(location.prefix)};
}

Result<void> Services::prepare_snapshot_index(workspace::RestoreSession&, const std::vector<std::string>&) {
  return Error(std::string(kRestoresNotBuilt));  // FIXME: the private index after a restore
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
  auto lists = TRY(snapshot::read_snapshot_trailers(*m_git, top, commit));
  return workspace::SnapshotTrailers{std::move(lists.filtered), std::move(lists.hands_off)};
}

Result<std::vector<workspace::RestoreNotice>> Services::recover_restore_journal(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& project) {
  if (!m_data) return Error("recovering a restore needs Lumo's data folder");
  auto outcomes = TRY(snapshot::recover_restore_journal(*m_git, *m_data, folder, project));
  std::vector<workspace::RestoreNotice> notices;
  for (auto& outcome : outcomes) notices.push_back({std::move(outcome.message), std::move(outcome.op)});
  return notices;
}

Result<void> Services::refresh_private_index(const std::filesystem::path&, const std::vector<std::string>&) {
  return Error(std::string(kRestoresNotBuilt));  // FIXME: refreshing the kept private index
}

Result<std::unique_ptr<workspace::RestoreSession>> Services::restore_snapshot_at_head(
    const std::filesystem::path&, std::string_view, const workspace::TakenSnapshot*, workspace::RemoveUntracked,
    const nlohmann::ordered_json&) {
  return Error(std::string(kRestoresNotBuilt));  // FIXME: the restore entry point
}

Result<std::unique_ptr<workspace::RestoreSession>> Services::restore_snapshot_commit(
    const std::filesystem::path&, std::string_view, const std::vector<std::string>&, const std::set<std::string>&,
    const nlohmann::ordered_json&) {
  return Error(std::string(kRestoresNotBuilt));  // FIXME: the restore entry point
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

Result<std::set<std::string>> Services::snapshot_paths_to_restore(const std::filesystem::path& top,
                                                                 std::string_view commit,
                                                                 const std::vector<std::string>& paths) {
  auto matching = TRY(paths_matching_snapshot(*m_git, top, commit, paths));
  return std::set<std::string>(matching.begin(), matching.end());
}

Result<workspace::TakenSnapshot> Services::snapshot_worktree(const std::filesystem::path& folder,
                                                             std::string_view message, const platform::EnvPairs& env,
                                                             workspace::SnapshotRefresh refresh) {
  auto taken = TRY(snapshot::snapshot_worktree(
      *m_git, folder, message, env, refresh == workspace::SnapshotRefresh::Yes ? Refresh::Yes : Refresh::No));
  return workspace::TakenSnapshot{std::move(taken.commit), keys_of(taken.filtered), keys_of(taken.hands_off)};
}

Result<std::vector<std::string>> Services::tracked_paths_at(const std::filesystem::path& top,
                                                           std::string_view commit) {
  return index_paths_differing_from_commit(*m_git, top, commit);
}

std::unique_ptr<workspace::SnapshotServices> make_snapshot_services(const workspace::GitRunner& git) {
  return std::make_unique<Services>(git);
}

std::unique_ptr<workspace::SnapshotServices> make_snapshot_services(const workspace::GitRunner& git,
                                                                    const platform::DataFolder& data) {
  return std::make_unique<Services>(git, data);
}

}  // namespace lumo::snapshot
