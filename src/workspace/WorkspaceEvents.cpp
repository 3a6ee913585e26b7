#include "workspace/WorkspaceEvents.h"

#include "base/JsonWriter.h"
#include "platform/FileReading.h"
#include "store/WorkspaceStore.h"
#include "workspace/GitRunner.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/WorkspaceRecords.h"
#include "workspace/WorkspaceStatus.h"

#include <algorithm>

namespace lumo::workspace {

std::string ws_changed_payload(std::string_view folder, std::string_view id, const std::vector<ChangedFile>& changes) {
  std::string payload = "{\"folder\":";
  base::append_json_string(payload, folder);
  payload += ",\"id\":";
  base::append_json_string(payload, id);
  payload += ",\"changes\":";
  payload += changed_files_json(changes);
  payload += '}';
  return payload;
}

void handle_workspace_batch(const std::vector<WorkspaceChange>& batch, const GitRunner& git,
                            const platform::DataFolder& data, base::Clock& clock, store::EventSink& events,
                            WorkspaceRescan& rescan) {
  if (std::ranges::any_of(batch, &WorkspaceChange::is_rescan)) rescan.spawn_rescan(kWorkspaceEventsDropped);
  for (const WorkspaceChange& report : batch) {
    if (report.is_rescan()) continue;
    const std::optional<records::Workspace> workspace = load_workspace(git, data, report.folder, report.id);
    if (!workspace || workspace->state == "archived") continue;
    if (!platform::file_metadata_no_follow(workspace->directory)) continue;
    // One merge base for both, as the status sweep measures them.
    const std::optional<std::string> merge_base = workspace_merge_base(git, *workspace);
    const std::vector<ChangedFile> changes =
        workspace_changed_files(git, *workspace, merge_base.value_or("HEAD"), clock);
    const GitStatus status = workspace_status(git, *workspace, merge_base, changes);
    // The status is shown either way and stored again at the next change.
    (void)store::store_workspace_git_status(data, report.folder, report.id, git_status_value(status));
    events.broadcast("lumo://ws-changed", ws_changed_payload(report.folder, report.id, changes));
  }
}

}  // namespace lumo::workspace
