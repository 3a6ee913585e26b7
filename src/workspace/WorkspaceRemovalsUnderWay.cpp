/*
 * Keeps one table for the whole process of the removals under way, guarded by a mutex.
 * claim_workspace_removal enters a removal and hands out a claim; the claim's destructor records
 * the outcome, takes the entry out and wakes the waiters. A caller must therefore hold the claim
 * until its work is over and call succeeded() before letting it go, or the removal counts as
 * failed.
 */
#include "workspace/WorkspaceRemovalsUnderWay.h"

#include "base/Log.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace lumo::workspace {

// The removals under way, by "<project folder>\0<id>".
struct RemovalClaims {
  // One archive or deletion under way.
  struct Removal {
    WorkspaceRemovalKind kind;
    bool ended = false;
    bool succeeded = false;
  };

  static RemovalClaims& instance() {
    static RemovalClaims claims;
    return claims;
  }
  // The claim's constructor is private and this struct is its friend, so claims are made through
  // here.
  static WorkspaceRemovalClaim make_claim(std::string key) { return WorkspaceRemovalClaim(std::move(key)); }

  std::mutex mutex;
  std::condition_variable ended;
  // Shared, so that a waiter can still read the outcome after the entry has been erased.
  std::map<std::string, std::shared_ptr<Removal>> under_way;
};

WorkspaceRemovalClaim::WorkspaceRemovalClaim(WorkspaceRemovalClaim&& other) noexcept
    : m_key(std::move(other.m_key)), m_succeeded(other.m_succeeded) {
  // An empty key marks a claim with nothing to end; a moved-from string isn't guaranteed to be
  // empty by itself.
  other.m_key.clear();
}

WorkspaceRemovalClaim::~WorkspaceRemovalClaim() {
  if (m_key.empty()) return;
  RemovalClaims& claims = RemovalClaims::instance();
  {
    std::lock_guard guard(claims.mutex);
    auto found = claims.under_way.find(m_key);
    if (found != claims.under_way.end()) {
      // Set under the mutex and before the erase, so a woken waiter finds the outcome complete.
      found->second->ended = true;
      found->second->succeeded = m_succeeded;
      claims.under_way.erase(found);
    }
  }
  // Waiters for different workspaces share this condition, so all are woken and each checks its
  // own removal.
  claims.ended.notify_all();
}

Result<WorkspaceRemovalTurn> claim_workspace_removal(base::Logger& log, std::string_view project_folder,
                                                     std::string_view id, WorkspaceRemovalKind kind) {
  RemovalClaims& claims = RemovalClaims::instance();
  // The zero byte keeps "ab" + "c" apart from "a" + "bc".
  std::string key = std::string(project_folder) + '\0' + std::string(id);
  std::unique_lock lock(claims.mutex);
  for (;;) {
    auto found = claims.under_way.find(key);
    if (found == claims.under_way.end()) {
      claims.under_way.emplace(key, std::make_shared<RemovalClaims::Removal>(RemovalClaims::Removal{kind}));
      return WorkspaceRemovalTurn{RemovalClaims::make_claim(std::move(key)), false};
    }
    const std::shared_ptr<RemovalClaims::Removal> running = found->second;
    if (kind == WorkspaceRemovalKind::Archive)
      return Error(running->kind == WorkspaceRemovalKind::Archive ? "this workspace is already being archived"
                                                                  : "this workspace is being deleted");
    if (running->kind == WorkspaceRemovalKind::Archive) return Error("this workspace is being archived");
    log.line("[lumo] workspace " + std::string(id) + ": a second deletion waits for the one under way");
    // Waits on the removal it found, not on the key, which another waiter may have claimed again
    // by then.
    claims.ended.wait(lock, [&] { return running->ended; });
    // After a failure the loop looks again: the first waiter to get the lock takes the claim, and
    // the others wait for that one.
    if (running->succeeded) return WorkspaceRemovalTurn{std::nullopt, true};
  }
}

}  // namespace lumo::workspace
