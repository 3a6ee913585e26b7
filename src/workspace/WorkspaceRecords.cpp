/*
 * Loads workspace records and repairs those whose worktree has gone while an archive ref holds its
 * files. Single loads and the list all pass through the same repair, so callers get the corrected
 * state whichever way they ask. A load can therefore run git and write a record.
 */
#include "workspace/WorkspaceRecords.h"

#include "base/Ids.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "store/WorkspaceStore.h"
#include "workspace/ArchiveRefTimes.h"
#include "workspace/detail/TextParts.h"

#include <cstdint>
#include <limits>
#include <string>

namespace lumo::workspace {

using records::Workspace;

// The cheap tests come first: a record that isn't active, or whose folder still has its git entry,
// is returned without running git.
Workspace reconcile_loaded_workspace(const GitRunner& git, const platform::DataFolder& data,
                                     Workspace workspace) {
  if (workspace.implicit || workspace.state != "active") return workspace;
  if (has_git_entry(workspace.directory)) return workspace;
  // The name becomes part of a ref git reads; one that isn't a plain name ("x~1", "x..y") could
  // make git answer for another commit. Names are letters, digits and "-", within this rule.
  if (!base::is_valid_chat_id(workspace.name)) return workspace;
  const std::string ref = "refs/lumo-archive/" + workspace.name;
  const std::optional<std::uint64_t> seconds = archive_ref_seconds(git, workspace.folder, ref);
  if (!seconds) return workspace;
  // A commit time too large to be held in milliseconds is later than any `updated`.
  constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::uint64_t>::max() / 1000;
  // The bound keeps the multiplication from wrapping round to a small number. With `updated` at
  // 1700000005000, a ref at 1700000000 seconds becomes 1700000000000 ms, which is older, so the
  // record stays active; a ref at 1700000005 is equal and archives it.
  if (*seconds <= kMaxSeconds && *seconds * 1000 < workspace.updated) return workspace;
  data.log().line("[lumo] workspace " + workspace.name + ": its worktree is gone and " + ref +
                  " holds its files: archived");
  // Once saved as "archived", the record fails the first test on later loads, so the repair isn't
  // repeated.
  workspace.state = "archived";
  workspace.archive_ref = ref;
  store::save_workspace(data, workspace);
  return workspace;
}

std::optional<Workspace> load_workspace(const GitRunner& git, const platform::DataFolder& data,
                                        std::string_view project_folder, std::string_view id) {
  auto workspace = store::load_workspace(data, project_folder, id);
  if (!workspace) return std::nullopt;
  return reconcile_loaded_workspace(git, data, std::move(*workspace));
}

std::optional<Workspace> load_workspace(const GitRunner& git, const platform::ProjectDir& project,
                                        std::string_view id) {
  auto workspace = store::load_workspace(project, id);
  if (!workspace) return std::nullopt;
  return reconcile_loaded_workspace(git, project.data(), std::move(*workspace));
}

Result<Workspace> find_workspace(const GitRunner& git, const platform::DataFolder& data,
                                 std::string_view project_folder, std::string_view id) {
  auto workspace = load_workspace(git, data, project_folder, id);
  if (!workspace) return Error("no such workspace", base::ErrorKind::NotFound);
  return std::move(*workspace);
}

// Only words the refusal; whether the workspace is still being made is for the caller to test.
std::string being_made_refusal(const Workspace& workspace) {
  return workspace.name + " is still being made: try again once it's ready";
}

std::vector<Workspace> list_workspaces(const GitRunner& git, const platform::DataFolder& data,
                                       std::string_view project_folder) {
  // Repaired records stay in the list as "archived"; none is dropped.
  std::vector<Workspace> list = store::list_workspaces(data, project_folder);
  // The repair keeps `updated`, so the order stays.
  for (Workspace& workspace : list)
    workspace = reconcile_loaded_workspace(git, data, std::move(workspace));
  return list;
}

}  // namespace lumo::workspace
