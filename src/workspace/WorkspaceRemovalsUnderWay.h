// The archives and deletions of workspaces under way in this run, so that a second one of the same
// workspace (a double click, two pages) meets plain words instead of git failing in a folder the
// first is taking away: a second archive, an archive during a deletion and a deletion during an
// archive are refused; a second deletion waits for the first and shares its success.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::workspace {

enum class WorkspaceRemovalKind { Archive, Delete };

// Held while one archive or deletion of a workspace runs; its end lets the next one in.
class WorkspaceRemovalClaim {
 public:
  WorkspaceRemovalClaim(const WorkspaceRemovalClaim&) = delete;
  WorkspaceRemovalClaim& operator=(const WorkspaceRemovalClaim&) = delete;
  WorkspaceRemovalClaim(WorkspaceRemovalClaim&& other) noexcept;
  WorkspaceRemovalClaim& operator=(WorkspaceRemovalClaim&&) = delete;
  ~WorkspaceRemovalClaim();

  // Called once the work went through: a deletion waiting on this one then answers as done.
  void succeeded() { m_succeeded = true; }

 private:
  friend struct RemovalClaims;
  explicit WorkspaceRemovalClaim(std::string key) : m_key(std::move(key)) {}
  std::string m_key;
  bool m_succeeded = false;
};

// What a claim came to.
struct WorkspaceRemovalTurn {
  // Present: this call does the work. Absent with `done`: a deletion under way just took the
  // workspace away, as this one was asked to.
  std::optional<WorkspaceRemovalClaim> claim;
  bool done = false;
};

// Claims the workspace for an archive or a deletion; refused with "this workspace is already being
// archived", "this workspace is being deleted" (an archive during a deletion) or "this workspace is
// being archived" (a deletion during an archive). A deletion during a deletion waits for it (with a
// line in the log) and is done when it succeeded, or takes the claim when it failed.
Result<WorkspaceRemovalTurn> claim_workspace_removal(base::Logger& log, std::string_view project_folder,
                                                     std::string_view id, WorkspaceRemovalKind kind);

}  // namespace lumo::workspace
