#include "commands/WorkspaceCommands.h"

#include "base/JsonTree.h"
#include "base/Runtime.h"
#include "commands/CommandRegistry.h"
#include "records/Workspace.h"
#include "store/AgentChatRows.h"
#include "store/WorkspaceStore.h"
#include "workspace/ListedProjects.h"
#include "workspace/RootWorkspace.h"
#include "workspace/WorkspaceNaming.h"
#include "workspace/WorkspaceRecords.h"
#include "workspace/WorkspacesSync.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::commands {

namespace {

// A renamed or pinned workspace: the record, compact.
Result<JsonText> workspace_reply(Result<records::Workspace> workspace) {
  if (!workspace) return workspace.error();
  return JsonText{records::workspace_response(*workspace)};
}

// The three arguments of the renames.
struct RenameArgs {
  std::string folder;
  std::string id;
  std::string name;
};

Result<RenameArgs> rename_args(const Args& args) {
  RenameArgs decoded;
  decoded.folder = TRY(args.get<std::string>("folder"));
  decoded.id = TRY(args.get<std::string>("id"));
  decoded.name = TRY(args.get<std::string>("name"));
  return decoded;
}

// The first listing of a project in this run refreshes its workspaces' git statuses behind the
// reply, on a blocking worker of its own; the windows hear "lumo://workspaces-synced" when any
// changed. Nothing waits for the refresh: the list the page shows is already answered. Later
// listings, and those after a rescan refreshed the project, start nothing.
void refresh_once_listed(CommandContext& context, const std::string& folder) {
  if (!workspace::note_workspaces_listed(folder)) return;
  context.runtime.spawn_blocking(
      [&context, folder] {
        workspace::StatusWorkspacesSync(context.workspace.git, context.data, context.store.events, context.clock)
            .emit_workspaces_synced(folder);
      });
}

}  // namespace

void add_workspace_commands(CommandRegistry& registry) {
  registry.add_blocking(
      "workspaces_list", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto folder = TRY(args.get<std::string>("folder"));
        return BlockingJob([&context, folder = std::move(folder)]() -> Result<JsonText> {
          const records::Workspace root =
              workspace::ensure_root_workspace(context.workspace.git, context.data, folder);
          std::vector<records::Workspace> list =
              workspace::list_workspaces(context.workspace.git, context.data, folder);
          // A root record that couldn't be saved is listed all the same.
          bool has_root = false;
          for (const auto& w : list)
            has_root = has_root || w.implicit;
          if (!has_root) list.insert(list.begin(), root);
          refresh_once_listed(context, folder);
          return JsonText{base::compact_json(store::workspace_rows(list))};
        });
      });

  registry.add_blocking("workspace_rename",
                        [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
                          auto decoded = TRY(rename_args(args));
                          return BlockingJob([&context, decoded = std::move(decoded)]() -> Result<JsonText> {
                            return workspace_reply(workspace::rename_workspace(context.workspace.git,
                                                                               context.data, decoded.folder,
                                                                               decoded.id, decoded.name));
                          });
                        });

  registry.add_blocking("workspace_rename_branch",
                        [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
                          auto decoded = TRY(rename_args(args));
                          return BlockingJob([&context, decoded = std::move(decoded)]() -> Result<JsonText> {
                            return workspace_reply(
                                workspace::rename_workspace_branch(context.workspace.git, context.data,
                                                                   decoded.folder, decoded.id, decoded.name));
                          });
                        });

  registry.add_blocking(
      "workspace_pin", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto id = TRY(args.get<std::string>("id"));
        auto place = TRY(args.optional<std::string>("place"));
        // Only the two places pin; any other value unpins.
        if (place && *place != "top" && *place != "project") place.reset();
        return BlockingJob(
            [&context, folder = std::move(folder), id = std::move(id), place = std::move(place)]() {
              return workspace_reply(store::set_workspace_pinned(context.data, folder, id, place));
            });
      });
}

}  // namespace lumo::commands
