// The workspace consumer: what a settled batch of workspace reports does. Each live workspace
// named in it has its changed files and git status recomputed, the status stored in its record,
// and the windows told with "lumo://ws-changed"; lost change notices start a full rescan.
#pragma once

#include "base/Clock.h"
#include "platform/Forward.h"
#include "store/EventSink.h"
#include "workspace/ChangedFiles.h"
#include "workspace/Forward.h"
#include "workspace/WorkspaceWatch.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// The full rescan of every known project after lost change notices; the application wires it to
// the watch service's rescan.
class WorkspaceRescan {
 public:
  virtual ~WorkspaceRescan() = default;
  // Starts the rescan, with its reason, and returns at once.
  virtual void spawn_rescan(std::string_view reason) = 0;
};

// The reason given when the workspace watcher lost change notices.
inline constexpr std::string_view kWorkspaceEventsDropped = "workspace events were dropped";

// {"folder", "id", "changes"}: the payload of "lumo://ws-changed".
std::string ws_changed_payload(std::string_view folder, std::string_view id, const std::vector<ChangedFile>& changes);

// Handles one settled batch, in its order: a rescan marker starts one rescan (the rest is still
// handled); a workspace that can't be loaded, is archived or whose folder is gone is passed over;
// every other one gets its changes and status recomputed, the status stored (when it differs)
// and "lumo://ws-changed" sent.
void handle_workspace_batch(const std::vector<WorkspaceChange>& batch, const GitRunner& git,
                            const platform::DataFolder& data, base::Clock& clock, store::EventSink& events,
                            WorkspaceRescan& rescan);

}  // namespace lumo::workspace
