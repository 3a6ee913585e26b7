/*
 * Connects a restore session to the snapshot service: the index step only borrows the session,
 * while both endings, failed and finished, move it away from the caller.
 */
#include "workspace/RestoreSessions.h"

#include "workspace/SnapshotServices.h"

#include <set>
#include <vector>

namespace lumo::workspace {

Result<void> sync_restored_index(SnapshotServices& snapshots, RestoreSession& session) {
  // The set merges both lists, so a path that was written and removed is passed on once.
  std::set<std::string> paths(session.written().begin(), session.written().end());
  paths.insert(session.removed().begin(), session.removed().end());
  return snapshots.prepare_snapshot_index(session, std::vector<std::string>(paths.begin(), paths.end()));
}

Error fail_restore(SnapshotServices& snapshots, std::unique_ptr<RestoreSession> session, const Error& error) {
  return error.with_message(snapshots.describe_restore_failure(std::move(session), error.message()));
}

std::optional<std::string> finish_restore(SnapshotServices& snapshots, std::unique_ptr<RestoreSession> session) {
  return snapshots.hash_saved_files(std::move(session));
}

}  // namespace lumo::workspace
