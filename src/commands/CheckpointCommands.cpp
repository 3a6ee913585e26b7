/*
 * Registers the listing of a chat's checkpoints, the diff of one turn and the archiving of a
 * workspace. The listing runs as a plain handler on the blocking pool, while the other two read
 * their arguments first and hand the work to a job. The diff pairs a turn's checkpoint with the
 * next one; the archive goes through a check, a stop and the removal, in that order.
 */
#include "commands/CheckpointCommands.h"

#include "base/JsonTree.h"
#include "commands/ChatStops.h"
#include "commands/CommandRegistry.h"
#include "records/Workspace.h"
#include "workspace/MergedWork.h"
#include "workspace/TurnCheckpoints.h"
#include "workspace/TurnDiff.h"
#include "workspace/WorkspaceArchive.h"
#include "workspace/WorkspaceRecords.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace lumo::commands {

void add_checkpoint_commands(CommandRegistry& registry) {
  // One small file: answered at once.
  registry.add_sync(
      "checkpoints_list",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        // No checkpoints give an empty array, not an error.
        for (auto& line : workspace::read_checkpoints(context.data, folder, sid))
          list.push_back(std::move(line));
        return JsonText{base::compact_json(list)};
      },
      SyncThread::BlockingPool);

  registry.add_blocking("turn_diff", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto id = TRY(args.get<std::string>("id"));
    auto sid = TRY(args.get<std::string>("sid"));
    auto n = TRY(args.get<std::uint64_t>("n"));
    return BlockingJob([&context, folder = std::move(folder), id = std::move(id), sid = std::move(sid),
                        n]() -> Result<JsonText> {
      auto workspace = TRY(workspace::find_workspace(context.workspace.git, context.data, folder, id));
      const auto checkpoints = workspace::read_checkpoints(context.data, folder, sid);
      // Turn n is bounded by checkpoints n and n + 1: for n = 3 the diff runs from checkpoint 3 to
      // checkpoint 4. Without a checkpoint 3 there is no start and the command fails; without a
      // checkpoint 4 `until` stays empty and the diff gets no end commit.
      auto since = workspace::checkpoint_commit(checkpoints, n);
      if (!since) return Error("That turn has no snapshot.");
      std::optional<std::string> until;
      // At the largest 64-bit value n + 1 would wrap to 0 and take checkpoint 0 as the end, so the
      // lookup is skipped.
      if (n < std::numeric_limits<std::uint64_t>::max())
        until = workspace::checkpoint_commit(checkpoints, n + 1);
      const workspace::SnapshotContext snap{context.data, context.workspace.git, context.workspace.snapshots};
      auto files = workspace::compute_turn_diff(
          snap, workspace.directory, *since, until ? std::optional<std::string_view>(*until) : std::nullopt);
      return JsonText{workspace::turn_diff_json(*since, until, files)};
    });
  });

  registry.add_blocking(
      "workspace_archive", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto id = TRY(args.get<std::string>("id"));
        return BlockingJob([&context, folder = std::move(folder), id = std::move(id)]() -> Result<JsonText> {
          // Nothing of the workspace may keep running in the folder the archive removes; an
          // archive that can't be done leaves its agents at work.
          TRY(workspace::workspace_to_archive(context.workspace.git, context.data, folder, id));
          // Must stay between the check and the archive: a failed check has returned by now, and
          // the stop has to be over before the folder goes.
          stop_workspace_work(context, folder, id, platform::StopCause::WorkspaceArchived);
          auto archived = TRY(context.workspace.archiver.archive_workspace(folder, id));
          return JsonText{records::workspace_response(archived)};
        });
      });
}

}  // namespace lumo::commands
