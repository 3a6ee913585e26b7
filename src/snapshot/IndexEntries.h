// Bringing the user's index in line with a restore that just ended, inside its journal: while
// HEAD is still the commit the snapshot was taken on, the restored paths get back the index
// entries recorded with the snapshot (conflict stages included); otherwise HEAD's version, or no
// entry where HEAD lacks the path. The journal first gets the text that puts the index back, and
// the user's skip-worktree and assume-unchanged bits stay on the rewritten paths.
#pragma once

#include "base/Result.h"
#include "snapshot/RestoreJournal.h"
#include "snapshot/SnapshotCommit.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumo::snapshot {

// Whether the repository's HEAD is the commit the snapshot was taken on.
enum class HeadMatches { No, Yes };

// The repository's git folder and the HEAD commit a restore read, when it read one.
struct KnownHead {
  std::filesystem::path git_dir;
  std::string head;
};

// `paths`: the restore's changed paths, then its removed ones. Nothing runs for no paths, and
// nothing is journalled or written when the index already agrees. With `known`, an index that
// still holds exactly what the last snapshot read of it (against that same HEAD), and held none of
// `paths` otherwise than HEAD, is known to agree without listing it.
Result<void> restore_index_entries(const GitRunner& git, RestoreJournal& journal, const std::filesystem::path& top,
                                   const std::vector<std::string>& paths, const SnapshotLists& trailers,
                                   HeadMatches head_matches, const KnownHead* known = nullptr);

}  // namespace lumo::snapshot
