// The end of a restore session, as every restore of workspace files ends it: completed, with the
// note on files that changed while it ran, or given up with the journal's account of how far it
// got; and the private snapshot index brought in line with what it wrote.
#pragma once

#include "base/Result.h"

#include <memory>
#include <optional>
#include <string>

namespace lumo::workspace {

class RestoreSession;
class SnapshotServices;

// The private index brought in line with the paths the restore wrote and removed.
Result<void> sync_restored_index(SnapshotServices& snapshots, RestoreSession& session);

// The error for a restore that stopped part way on `error`, of its kind, told with the journal's
// account of how far it got; the session is given up.
Error fail_restore(SnapshotServices& snapshots, std::unique_ptr<RestoreSession> session, const Error& error);

// Completes the session; the note on files kept aside, when there is one.
std::optional<std::string> finish_restore(SnapshotServices& snapshots, std::unique_ptr<RestoreSession> session);

}  // namespace lumo::workspace
