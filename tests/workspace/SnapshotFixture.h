// The workspace tests that take and keep snapshots: a project (WorkspaceTest) with the real
// snapshot services, and stand-ins for what the restore code does around them.
#pragma once

#include "WorkspaceFixture.h"
#include "snapshot/Services.h"
#include "workspace/SnapshotContext.h"
#include "workspace/SnapshotServices.h"
#include "workspace/WorkspaceRemoval.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::testing {

// Settles nothing; records the folders it was asked about and fails when told to.
class RecordingRestores final : public workspace::InterruptedRestores {
 public:
  Result<void> settle_interrupted_restore(const std::filesystem::path& folder, std::string_view) override {
    folders.push_back(folder);
    if (fail) return Error(*fail);
    return {};
  }

  std::vector<std::filesystem::path> folders;
  std::optional<std::string> fail;
};

class SnapshotWorkspaceTest : public WorkspaceTest {
 protected:
  // Whether git still knows `revision` as a commit.
  bool commit_exists(const std::string& revision) {
    return git.run_git(repo, {"cat-file", "-e", revision + "^{commit}"}).has_value();
  }
  // Whether a line of the log begins with `start`.
  bool logged(const std::string& start) {
    for (const auto& line : log.lines())
      if (line.starts_with(start)) return true;
    return false;
  }
  // git gc --prune=now: objects no ref reaches are gone afterwards.
  void gc_now() { fixture_git(repo, {"gc", "-q", "--prune=now"}); }

  std::unique_ptr<workspace::SnapshotServices> services = snapshot::make_snapshot_services(git);
  workspace::SnapshotContext snap{data, git, *services};
  RecordingRestores restores;
  workspace::RemovalContext removal{snap, restores, {}};
};

}  // namespace lumo::testing
