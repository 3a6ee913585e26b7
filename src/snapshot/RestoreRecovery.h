// Putting a repository back in order after a restore that stopped part way (the program closed,
// the machine lost power): before anything else acts on a folder, every restore journal left in
// its git folder is finished (when the restore had got as far as "Applied") or rolled back, and
// the user is told what became of the files.
#pragma once

#include "base/Result.h"
#include "records/JsonValue.h"
#include "snapshot/SnapshotGit.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::snapshot {

// What one journal left behind came to.
struct RestoreOutcome {
  std::string message;  // for the user
  // The cut plan of the journal's "Begin" step: the chat the message belongs to. Null when the
  // journal could not be used.
  records::JsonValue op;
};

// Finishes or rolls back every "lumo-restore-" folder of the repository of `folder`, under the
// repository's restore slot. `project` is the project folder the caller acts for, which a cut
// plan must name. Gives one outcome per folder that has something to say; fails (and stops at
// that folder) when another process is restoring there, a journal is refused by its checks or a
// rollback fails: the caller must not act on the folder then.
Result<std::vector<RestoreOutcome>> recover_restore_journal(const GitRunner& git, const platform::DataFolder& data,
                                                            const std::filesystem::path& folder,
                                                            const std::optional<std::filesystem::path>& project);

}  // namespace lumo::snapshot
