#include "snapshot/RestoreClaim.h"

#include "base/Text.h"
#include "snapshot/detail/RepoFacts.h"
#include "workspace/GitRunner.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace lumo::snapshot {

namespace {

// The registry lives for the whole process (it is never destroyed, so threads that end late
// still find it).
struct Registry {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string, std::less<>> held;
};

Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

std::set<std::string, std::less<>>& thread_set() {
  thread_local std::set<std::string, std::less<>> held;
  return held;
}

}  // namespace

RestoreClaim& RestoreClaim::operator=(RestoreClaim&& other) noexcept {
  if (this != &other) {
    release_repo_restore(*this);
    m_git_dir = std::exchange(other.m_git_dir, std::nullopt);
  }
  return *this;
}

RestoreClaim::~RestoreClaim() { release_repo_restore(*this); }

RestoreClaim claim_restore_slot(std::string_view git_dir) {
  if (thread_holds_restore(git_dir)) return RestoreClaim();
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  r.released.wait(lock, [&] { return !r.held.contains(git_dir); });
  r.held.emplace(git_dir);
  thread_set().emplace(git_dir);
  return RestoreClaim(std::string(git_dir));
}

Result<RestoreClaim> claim_repo_restore(const GitRunner& git, const std::filesystem::path& folder) {
  // Where what an earlier snapshot of the folder read still holds, it says where the repository is.
  std::optional<detail::RepoFacts> facts = detail::remembered_repo_facts(folder, git.identity_env());
  RepoLocation location = facts ? std::move(facts->location) : TRY(locate_git_repo(git, folder));
  RestoreClaim claim = claim_restore_slot(base::path_text(location.git_dir));
  // Held now (by this claim or an outer one): nothing moves the repository meanwhile.
  remember_repo_location(folder, location);
  return claim;
}

void release_repo_restore(RestoreClaim& claim) {
  if (!claim.m_git_dir) return;
  std::string git_dir = std::move(*claim.m_git_dir);
  claim.m_git_dir.reset();
  if (auto it = thread_set().find(git_dir); it != thread_set().end()) thread_set().erase(it);
  forget_repo_locations(git_dir);
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (auto it = r.held.find(git_dir); it != r.held.end()) r.held.erase(it);
  }
  r.released.notify_all();
}

bool thread_holds_restore(std::string_view git_dir) { return thread_set().contains(git_dir); }

}  // namespace lumo::snapshot
