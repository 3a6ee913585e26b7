// The restores that removing, archiving and forking a workspace take through their interfaces:
// settling a restore a crash cut short, and putting a commit's files back into a folder.
#pragma once

#include "workspace/WorkspaceFork.h"
#include "workspace/WorkspaceRemoval.h"

namespace lumo::workspace {

class WorkspaceRestores final : public InterruptedRestores, public FilePutBack {
 public:
  // All must outlive the object.
  WorkspaceRestores(const platform::DataFolder& data, const GitRunner& git, SnapshotServices& snapshots)
      : m_data(data), m_git(git), m_snapshots(snapshots) {}

  Result<void> settle_interrupted_restore(const std::filesystem::path& folder,
                                          std::string_view project_folder) override;
  Result<std::vector<std::string>> put_back_files(const std::filesystem::path& folder, std::string_view commit,
                                                  const std::set<std::string>& eol_edits, bool exact) override;

 private:
  const platform::DataFolder& m_data;
  const GitRunner& m_git;
  SnapshotServices& m_snapshots;
};

}  // namespace lumo::workspace
