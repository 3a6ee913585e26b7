#include "commands/RunCommands.h"

#include "commands/CommandRegistry.h"
#include "terminal/RunLog.h"
#include "terminal/RunScripts.h"
#include "platform/Analytics.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::commands {

namespace {

// What the run commands do after decoding, on the blocking worker.
enum class RunAction { Status, Start, Stop, Restart };

Result<JsonText> run_action(terminal::RunTable& runs, RunAction action, const std::string& folder,
                            const std::string& sid) {
  if (action == RunAction::Stop) runs.stop_run(sid);
  if (action == RunAction::Start) TRY(runs.start_run(folder, sid));
  if (action == RunAction::Restart) TRY(runs.restart_run(folder, sid));
  return JsonText{runs.run_status(folder, sid)};
}

void add_run_command(CommandRegistry& registry, std::string_view name, RunAction action) {
  registry.add_blocking(name, [name, action](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sid"));
    // Recorded before the work, so also for attempts that are then refused.
    if (action != RunAction::Status)
      context.workspace.analytics.track_action("workspace", name, nlohmann::ordered_json::object());
    terminal::RunTable* runs = &context.terminal.runs;
    return BlockingJob([runs, action, folder = std::move(folder), sid = std::move(sid)]() -> Result<JsonText> {
      if (action != RunAction::Status) return run_action(*runs, action, folder, sid);
      // The status never refuses: work that breaks off answers null.
      try {
        return run_action(*runs, action, folder, sid);
      } catch (...) {
        return JsonText::null();
      }
    });
  });
}

}  // namespace

void add_run_commands(CommandRegistry& registry) {
  add_run_command(registry, "run_status", RunAction::Status);
  add_run_command(registry, "run_start", RunAction::Start);
  add_run_command(registry, "run_stop", RunAction::Stop);
  add_run_command(registry, "run_restart", RunAction::Restart);

  registry.add_sync(
      "run_log",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        // `folder` is decoded though logs are found by the chat alone.
        auto folder = TRY(args.get<std::string>("folder"));
        (void)folder;
        auto sid = TRY(args.get<std::string>("sid"));
        return JsonText{nlohmann::json(terminal::run_log(context.data, sid)).dump()};
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
