// Taking a restore back from its journal, last step first, and the words for the user when a
// restore stopped. A file is put back or removed only while it is exactly what the restore left
// (the size and last-write time of its last "Wrote" step): anything else was changed by somebody
// meanwhile, stays as it is, and its version from before the restore stays in the kept folder.
#pragma once

#include "base/Result.h"
#include "snapshot/RestoreJournal.h"
#include "snapshot/SnapshotGit.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumo::snapshot {

// Undoes the journal's steps from the last to the first, taking each off `steps` once handled.
// Gives the repository-relative paths that changed meanwhile (in the order found) or, when any
// undo failed, every failure joined by "; ". A rollback that failed part way can run again from
// the whole journal: what is already back is passed over.
Result<std::vector<std::string>> roll_back_journal(RestoreJournal& journal, const GitRunner& git);

// Whether to say so when a rolled-back restore changed nothing.
enum class SayNothingChanged { No, Yes };

// Rolls back a restore that failed with `message` and ends its journal: discarded when all went
// back, kept when files changed meanwhile, left for the next recovery when the rollback failed.
// Gives what the user is told; never fails.
std::string describe_restore_failure(RestoreJournal&& journal, std::string_view message, SayNothingChanged say,
                                     const GitRunner& git);

}  // namespace lumo::snapshot
