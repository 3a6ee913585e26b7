/*
 * Connects the front end to the branch guard, the archive of merged workspaces and the settings of
 * that archive. Commands that touch branches or archive workspaces decode their arguments first
 * and return a job that does the work later; the settings commands do theirs within the call, on
 * the blocking pool. The two branch commands share one argument check, and the two archive
 * commands share one bundle of services taken from the context.
 */
#include "commands/MergedWorkCommands.h"

#include "base/Ids.h"
#include "base/JsonTree.h"
#include "commands/CommandRegistry.h"
#include "records/Workspace.h"
#include "workspace/ArchiveMergedSettings.h"
#include "workspace/BranchGuard.h"
#include "workspace/MergedWork.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::commands {

namespace {

// A project folder and a chat's id, the arguments of the branch commands.
struct ChatArgs {
  std::string folder;
  std::string sid;
};

// Both branch commands call this before they make their job, so a refused id is answered as
// InvalidData and no work on the branch begins.
Result<ChatArgs> chat_args(const Args& args) {
  ChatArgs decoded;
  decoded.folder = TRY(args.get<std::string>("folder"));
  decoded.sid = TRY(args.get<std::string>("sid"));
  // The id names the chat's folder.
  if (!base::is_valid_chat_id(decoded.sid)) return Error("invalid chat id", base::ErrorKind::InvalidData);
  return decoded;
}

// The bundle points into the context (the analytics at least go in by address), so the context has
// to outlive each job that carries a copy of it.
workspace::MergedWorkContext merged_work_of(const CommandContext& context) {
  return workspace::MergedWorkContext{context.data, context.workspace.git, context.workspace.archiver,
                                      context.workspace.chat_activity, &context.workspace.analytics};
}

}  // namespace

void add_merged_work_commands(CommandRegistry& registry) {
  registry.add_blocking("branch_continue", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto decoded = TRY(chat_args(args));
    // The job can run after this handler has returned. The decoded arguments are therefore moved
    // into it, while `context` is held by reference and has to live until the job ends.
    return BlockingJob([&context, decoded = std::move(decoded)]() -> Result<JsonText> {
      auto entry =
          workspace::guard_chat_branch(context.workspace.git, context.data, decoded.folder, decoded.sid);
      // Having no entry is an ordinary outcome here, answered as null and not as an error, so the
      // caller must accept both forms.
      return entry ? JsonText{base::compact_json(*entry)} : JsonText::null();
    });
  });

  registry.add_blocking("branch_adopt", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto decoded = TRY(chat_args(args));
    return BlockingJob([&context, decoded = std::move(decoded)]() -> Result<JsonText> {
      // Unlike in branch_continue, a failure here ends the job with its error.
      auto entry = TRY(
          workspace::adopt_agent_branch(context.workspace.git, context.data, decoded.folder, decoded.sid));
      return JsonText{base::compact_json(entry)};
    });
  });

  registry.add_blocking(
      "workspace_archive_merged", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto id = TRY(args.get<std::string>("id"));
        auto merged = merged_work_of(context);
        return BlockingJob([merged, folder = std::move(folder), id = std::move(id)]() -> Result<JsonText> {
          auto result = TRY(workspace::archive_merged_workspace(merged, folder, id, /*automatic=*/false));
          return JsonText{records::workspace_archive_merged_response(result)};
        });
      });

  registry.add_blocking(
      "workspaces_archive_merged", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto merged = merged_work_of(context);
        return BlockingJob([merged, folder = std::move(folder)]() -> Result<JsonText> {
          // The result goes whole into the response, without a TRY. Only a "folder" that does not
          // decode fails this command, and that happens before the job exists.
          return JsonText{records::workspaces_archive_merged_response(workspace::archive_all_merged(merged, folder))};
        });
      });

  // The settings are one small file: answered at once.
  registry.add_sync(
      "archive_merged_set",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        // `on` has three states: true, false and absent. Absence is passed on as it is and not
        // turned into false; archive_merged_all_set below requires a value instead.
        auto on = TRY(args.optional<bool>("on"));
        TRY(workspace::archive_merged_set(context.data, &context.workspace.analytics, folder, on));
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "archive_merged_all_set",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto on = TRY(args.get<bool>("on"));
        TRY(workspace::archive_merged_all_set(context.data, &context.workspace.analytics, on));
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "archive_merged_list",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{base::compact_json(workspace::archive_merged_list(context.data))};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "archive_merged_policy",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        // The setting commands answer null, so a caller that wants a folder's policy after a
        // change has to ask for it here.
        return JsonText{base::compact_json(workspace::archive_merged_policy(context.data, folder))};
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
