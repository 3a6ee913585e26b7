/*
 * Turns front-end calls into restores of a work tree's files and answers with JSON text. The
 * blocking commands work in two steps: the handler decodes its arguments and gathers what a
 * restore needs, then returns a job that does the file work. TRY ends either step at its first
 * error, so a bad argument is refused before a job exists. Only the spotlight status skips the job
 * and reads its state directly.
 */
#include "commands/RestoreCommands.h"

#include "base/Ids.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "commands/CommandRegistry.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "workspace/ArchiveRestore.h"
#include "workspace/CheckpointRestore.h"
#include "workspace/Spotlight.h"
#include "workspace/SpotlightState.h"
#include "workspace/WorkspaceRecords.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::commands {

namespace {

// The one place that picks a restore's dependencies from the command context, so the jobs capture
// this value and need not look them up again.
workspace::RestoreContext restores_of(const CommandContext& context) {
  return workspace::RestoreContext{context.data, context.workspace.git, context.workspace.snapshots,
                                   context.workspace.running_turns};
}

}  // namespace

void add_restore_commands(CommandRegistry& registry) {
  registry.add_blocking("spotlight_enter", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto id = TRY(args.get<std::string>("id"));
    auto restores = restores_of(context);
    return BlockingJob([restores, folder = std::move(folder), id = std::move(id)]() -> Result<JsonText> {
      auto state = TRY(workspace::enter_spotlight(restores, folder, id));
      return JsonText{base::compact_json(state)};
    });
  });

  registry.add_blocking("spotlight_exit", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto restores = restores_of(context);
    return BlockingJob([restores, folder = std::move(folder)]() -> Result<JsonText> {
      auto note = TRY(workspace::exit_spotlight(restores, folder));
      // A clean exit without a note answers null; with one, the answer is the note as JSON, so
      // null here is not an error.
      return note ? JsonText{base::compact_json(nlohmann::ordered_json(*note))} : JsonText::null();
    });
  });

  // One small file: answered at once.
  registry.add_sync(
      "spotlight_status",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto state = workspace::read_spotlight_state(context.data, folder);
        return state ? JsonText{base::compact_json(*state)} : JsonText::null();
      },
      SyncThread::BlockingPool);

  registry.add_blocking("checkpoint_revert", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sid"));
    auto n = TRY(args.get<std::uint64_t>("n"));
    // Checked before the id is used to load a chat, and before it is moved into the job.
    if (!base::is_valid_chat_id(sid)) return Error("invalid chat id", base::ErrorKind::InvalidData);
    auto restores = restores_of(context);
    // Unlike the other jobs, this one also captures the context by reference, so the context must
    // outlive it.
    return BlockingJob(
        [&context, restores, folder = std::move(folder), sid = std::move(sid), n]() -> Result<JsonText> {
          // The project's folder stands in only when the chat doesn't load. If the chat loads but
          // its turns folder can't be found, TRY ends the job before any revert.
          std::string workspace_folder = folder;
          // A chat that doesn't load: the revert itself says so.
          if (auto chat = store::load_session(context.data, folder, sid))
            workspace_folder = base::path_text(TRY(store::chat_turns_folder(context.data, folder, *chat)));
          TRY(workspace::revert_to_checkpoint(restores, folder, sid, workspace_folder, n));
          return JsonText::null();
        });
  });

  registry.add_blocking("workspace_restore", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto id = TRY(args.get<std::string>("id"));
    auto restores = restores_of(context);
    return BlockingJob([restores, folder = std::move(folder), id = std::move(id)]() -> Result<JsonText> {
      TRY(workspace::restore_workspace(restores, folder, id));
      return JsonText::null();
    });
  });
}

}  // namespace lumo::commands
