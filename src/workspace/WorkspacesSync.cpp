#include "workspace/WorkspacesSync.h"

#include "store/EventSink.h"
#include "workspace/ListedProjects.h"
#include "workspace/WorkspaceStatus.h"

#include <nlohmann/json.hpp>

namespace lumo::workspace {

void StatusWorkspacesSync::emit_workspaces_synced(std::string_view folder) {
  // Refreshed now: listing the project later in this run needs no refresh of its own.
  (void)note_workspaces_listed(folder);
  if (!refresh_workspace_statuses(m_git, m_data, folder, m_clock)) return;
  m_events.broadcast("lumo://workspaces-synced", nlohmann::ordered_json{{"folder", std::string(folder)}}.dump());
}

}  // namespace lumo::workspace
