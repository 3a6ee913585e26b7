// A chat moved into a workspace that was archived, as the scheduled turns of the chains group meet
// it: the workspace's record says "archived" and its folder is gone, so the chat's turn would run
// in the project's own folder.
#pragma once

#include "platform/DataFolder.h"
#include "records/Session.h"
#include "records/Workspace.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace lumo::testing {

// Saves the archived workspace "nile" of the project `project` (its folder under `home` never
// made) and moves the chat `sid` into it.
inline void move_into_archived_workspace(const platform::DataFolder& data, const std::filesystem::path& home,
                                         const std::filesystem::path& project, std::string_view sid) {
  const records::Workspace archived{.id = "ws-archived",
                                    .folder = project.string(),
                                    .name = "nile",
                                    .directory = (home / "workspaces" / "nile").string(),
                                    .state = "archived"};
  store::save_workspace(data, archived);
  records::Session chat = *store::load_session(data, project.string(), sid);
  chat.workspace_id = archived.id;
  store::save_session(data, project.string(), chat);
}

}  // namespace lumo::testing
