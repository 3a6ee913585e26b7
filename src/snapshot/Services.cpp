#include "snapshot/Services.h"

#include "snapshot/RestoreClaim.h"
#include "snapshot/Snapshot.h"
#include "snapshot/SnapshotCommit.h"
#include "snapshot/SnapshotCompare.h"
#include "snapshot/SnapshotGit.h"
#include "snapshot/WorktreeChecks.h"

#include <utility>

namespace lumo::snapshot {

namespace {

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

void Services::delete_spotlight_root_ref(const std::filesystem::path& top, const std::filesystem::path& state_file) {
  snapshot::delete_spotlight_root_ref(*m_git, top, state_file);
}

std::optional<std::string> Services::describe_inexact_files(const std::vector<std::string>& paths) {
  return snapshot::describe_inexact_files(paths);
}

Result<std::string> Services::describe_snapshot(std::string_view prefix, std::string_view commit_text) {
  return snapshot::describe_snapshot(prefix, commit_text);
}

std::optional<std::string> Services::git_dir_of(const std::filesystem::path& folder) {
  return snapshot::git_dir_of(*m_git, folder);
}

Result<std::set<std::string>> Services::git_ignored_paths(const std::filesystem::path& top,
                                                          const std::vector<std::string>& paths) {
  return snapshot::git_ignored_paths(*m_git, top, paths);
}

Result<workspace::SnapshotRepo> Services::locate_git_repo(const std::filesystem::path& folder) {
  auto location = TRY(snapshot::locate_git_repo(*m_git, folder));
  return workspace::SnapshotRepo{std::move(location.git_dir), std::move(location.top_level),
                                 std::move(location.prefix)};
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

}  // namespace lumo::snapshot
