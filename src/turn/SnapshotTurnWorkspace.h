// The chat's workspace around a turn as the application has it: the set-up table, the snapshots
// and checkpoints, the branch guard's notes and the user's own edits.
#pragma once

#include "turn/TurnSides.h"
#include "workspace/SnapshotContext.h"

namespace lumo::workspace {
class BranchNotes;
class CheckpointLocks;
class SetupTable;
class UserEditTable;
}  // namespace lumo::workspace

namespace lumo::turn {

// Everything given must outlive this.
struct WorkspaceParts {
  workspace::SnapshotContext snapshots;
  workspace::CheckpointLocks& checkpoint_locks;
  workspace::BranchNotes& branch_notes;
  workspace::UserEditTable& user_edits;
  const workspace::SetupTable& setup;
};

class SnapshotTurnWorkspace final : public TurnWorkspace {
 public:
  explicit SnapshotTurnWorkspace(const WorkspaceParts& parts) : m_parts(parts) {}

  bool setup_running(std::string_view sid) override;
  void guard_chat_branch(std::string_view folder, std::string_view sid) override;
  Result<std::optional<std::uint64_t>> save_turn_checkpoint(std::string_view folder, std::string_view sid,
                                                            const std::string& work_folder,
                                                            std::string_view request) override;
  bool repository_known(const std::string& work_folder) override;
  std::vector<workspace::ChangedFile> turn_diff(const std::string& work_folder, const std::string& commit) override;
  HeldTurnDiff held_turn_diff(const std::string& work_folder, const std::string& commit,
                              std::chrono::steady_clock::time_point since) override;
  std::optional<nlohmann::ordered_json> check_branch_merged(std::string_view folder, std::string_view sid) override;
  std::optional<std::string> take_branch_note(std::string_view sid) override;
  std::optional<std::string> take_user_files_note(const std::string& work_folder) override;
  const workspace::GitRunner* handoff_git() const override;

 private:
  WorkspaceParts m_parts;
};

}  // namespace lumo::turn
