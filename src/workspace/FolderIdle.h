// Before any restore of a work tree (undo, redo, revert, Spotlight, bringing back an archived
// workspace): no agent may be working in it, and a restore that an earlier run left half done
// there is finished or rolled back first. The same recovery runs once at start-up for every
// workspace of the recent projects.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "workspace/GitRunner.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace lumo::workspace {

class SnapshotServices;

// The agent turns running in the process, as the restores ask about them.
class RunningTurns {
 public:
  virtual ~RunningTurns() = default;
  // Whether the folder that some running turn works in passes the test.
  virtual bool running_turn_matches(const std::function<bool(const std::filesystem::path&)>& test) = 0;
};

// What the restores of workspace files work with; all must outlive each call.
struct RestoreContext {
  const platform::DataFolder& data;
  const GitRunner& git;
  SnapshotServices& snapshots;
  RunningTurns& turns;
};

// Refuses while an agent turn works in the folder's work tree (any folder with the same git
// folder), then settles an interrupted restore there.
Result<void> ensure_folder_idle(const RestoreContext& context, const std::filesystem::path& folder,
                                std::optional<std::string_view> project_folder);

// Finishes or rolls back a restore that stopped part way in the folder, and posts what became of
// it to the chats it names (the project's newest chat when it names none); the recovery's error.
Result<void> settle_interrupted_restore(const platform::DataFolder& data, SnapshotServices& snapshots,
                                        const std::filesystem::path& folder,
                                        std::optional<std::string_view> project_folder);

// At start-up: the same for the folder of every recent project that is in a git work tree and for
// each of its worktree workspaces; a failure is posted as a note and the sweep goes on.
void recover_restores_at_start(const platform::DataFolder& data, const GitRunner& git, SnapshotServices& snapshots);

}  // namespace lumo::workspace
