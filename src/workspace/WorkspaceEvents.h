// The workspace consumer: what a settled batch of workspace reports does. Each live workspace
// named in it has its changed files and git status recomputed, the status stored in its record,
// and the windows told with "lumo://ws-changed"; lost change notices start a full rescan.
#pragma once

#include "base/Clock.h"
#include "platform/Forward.h"
#include "workspace/ChangedFiles.h"
#include "workspace/Forward.h"
#include "workspace/WorkspaceWatch.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// Where the consumer's results go; the application wires it to the shell and the watch service.
class WorkspaceEventsApp {
 public:
  virtual ~WorkspaceEventsApp() = default;
  // Sends a named event with a JSON payload to every window; a failure is the application's to
  // ignore.
  virtual void emit(std::string_view event, std::string payload) = 0;
  // Starts the full rescan of every known project after lost change notices, with its reason.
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
                            const platform::DataFolder& data, base::Clock& clock, WorkspaceEventsApp& app);

}  // namespace lumo::workspace
