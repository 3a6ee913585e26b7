#include "workspace/WorkspaceCreationWorker.h"

#include "base/JsonWriter.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"
#include "workspace/RootWorkspace.h"
#include "workspace/SetupRun.h"
#include "workspace/SetupTable.h"
#include "workspace/WorkspaceCreation.h"

#include <fmt/format.h>

#include <chrono>
#include <string>

namespace lumo::workspace {

namespace {

void announce_workspaces(const SetupTable& table, std::string_view project_folder) {
  SetupApp* app = table.app();
  if (!app) return;
  std::string payload = "{\"folder\":";
  base::append_json_string(payload, project_folder);
  payload += '}';
  app->emit("lumo://workspaces-synced", std::move(payload));
}

}  // namespace

void workspace_creation_worker(const SetupContext& context, SetupTable& table, SetupRunner& runner,
                               std::string_view project_folder, std::string_view workspace_id,
                               std::string_view sid, const ChatMoved& chat_moved) {
  const base::MonoTime started = context.clock().mono_now();
  auto made = finish_pending_workspace(context, table, project_folder, workspace_id, sid);
  if (made) {
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(context.clock().mono_now() - started);
    context.log().line(
        fmt::format("[lumo] workspace {} made for {} in {} ms", made->name, sid, took.count()));
    announce_workspaces(table, project_folder);
    runner.start_workspace_setup(project_folder, *made, sid);
    return;
  }

  const std::string error = made.error().message();
  context.log().line(
      fmt::format("[lumo] worktree create failed ({}); this chat works in the project folder", error));
  if (auto reserved = store::load_workspace(context.data, project_folder, workspace_id))
    remove_unmade_workspace_record(context, *reserved);
  if (store::load_session(context.data, project_folder, sid)) {
    const records::Workspace root = ensure_root_workspace(context.git, context.data, project_folder);
    auto moved = store::update_session(context.data, project_folder, sid, [&](records::Session& chat) {
      chat.workspace_id = root.id;
      return store::Save::Yes;
    });
    if (moved && chat_moved) chat_moved(*moved);
  }
  table.fail_creation(project_folder, sid, error);
  announce_workspaces(table, project_folder);
}

}  // namespace lumo::workspace
