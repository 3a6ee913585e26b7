// The small summary of a workspace's git state that its record keeps as `git_status` and the
// windows show beside it: whether its folder is there, how many files differ from its base and
// how many of them are uncommitted, the commits ahead, and the lines added and removed, split
// into committed and pending work. The sweep recomputes it for every workspace of a project.
#pragma once

#include "base/Clock.h"
#include "platform/Forward.h"
#include "records/JsonValue.h"
#include "records/Workspace.h"
#include "workspace/ChangedFiles.h"
#include "workspace/GitRunner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

struct GitStatus {
  // False for the short form of a workspace whose folder is gone: only `exists`, `changed`,
  // `pending`, `ahead` and `branch` are written then.
  bool exists = true;
  bool git = false;  // git could tell the current branch
  std::uint64_t changed = 0;
  std::uint64_t pending = 0;
  std::uint64_t ahead = 0;
  std::string base;
  std::string branch;  // git's current branch ("" when detached); the record's when git failed
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t added_committed = 0;
  std::uint64_t removed_committed = 0;
  std::uint64_t added_pending = 0;
  std::uint64_t removed_pending = 0;

  bool operator==(const GitStatus&) const = default;
};

// The summary of a workspace from its merge base (workspace_merge_base) and its changed files
// (workspace_changed_files against that base, or "HEAD" without one), both found first by the
// caller. Never fails: a failed git run leaves its default.
GitStatus workspace_status(const GitRunner& git, const records::Workspace& workspace,
                           const std::optional<std::string>& merge_base, const std::vector<ChangedFile>& changes);

// The JSON object as stored and sent, members in order: git, exists, changed, pending, ahead,
// base, branch, added, removed, added_committed, removed_committed, added_pending,
// removed_pending; or for a missing folder exists, changed, pending, ahead, branch.
records::JsonValue git_status_value(const GitStatus& status);

// Recomputes and stores the status of every workspace of the project (an archived one that has a
// status keeps it); true when any stored status changed.
bool refresh_workspace_statuses(const GitRunner& git, const platform::DataFolder& data,
                                std::string_view project_folder, base::Clock& clock);

}  // namespace lumo::workspace
