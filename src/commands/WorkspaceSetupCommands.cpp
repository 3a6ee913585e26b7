/*
 * Registers the page commands that turn a plain folder into a repository and that read or change a
 * set-up. Each handler reads its arguments first, so bad input is returned as an error before any
 * git or disk work. The blocking handlers then hand back a job that does the work and returns
 * JSON, while the two sync ones do theirs in the handler, registered for the blocking pool. Jobs
 * hold the command context by reference, so it must outlive them, but they own their copies of the
 * arguments.
 */
#include "commands/WorkspaceSetupCommands.h"

#include "base/Ids.h"
#include "commands/CommandRegistry.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/SystemInfo.h"
#include "workspace/GitInit.h"
#include "workspace/GitRunner.h"
#include "workspace/PortBlocks.h"
#include "workspace/RootWorkspace.h"
#include "workspace/SetupChoice.h"
#include "platform/Analytics.h"

#include <nlohmann/json.hpp>
#include "workspace/WorkspaceRecords.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace lumo::commands {

void add_workspace_setup_commands(CommandRegistry& registry) {
  registry.add_blocking(
      "project_history_status", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto folder = TRY(args.get<std::string>("folder"));
        return BlockingJob([&context, folder = std::move(folder)]() -> Result<JsonText> {
          workspace::SetupContext setup{context.data, context.workspace.git};
          auto status = workspace::history_status(setup, folder, context.workspace.git.identity_env(),
                                                  platform::user_display_name(context.clock));
          return JsonText{workspace::history_status_json(status)};
        });
      });

  registry.add_blocking(
      "project_history_on", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        // All three arguments are read before the attempt is counted, so a call with a malformed
        // one is not counted.
        auto folder = TRY(args.get<std::string>("folder"));
        auto name = TRY(args.optional<std::string>("name"));
        auto email = TRY(args.optional<std::string>("email"));
        // Counted before the work, so a refused or failed attempt is counted too.
        context.workspace.analytics.track_action("workspace", "history_on", nlohmann::ordered_json::object());
        return BlockingJob([&context, folder = std::move(folder), name = std::move(name),
                            email = std::move(email)]() -> Result<JsonText> {
          workspace::SetupContext setup{context.data, context.workspace.git};
          // TRY returns from the job's lambda here, not from the handler, so a refusal becomes the
          // job's own error.
          auto result = TRY(
              workspace::turn_on_history(setup, folder, context.workspace.git.identity_env(), name, email));
          return JsonText{workspace::history_result_json(result)};
        });
      });

  registry.add_sync(
      "project_history_no_ask",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        // A bad folder argument still fails the command; only an error of the save below ends in
        // the log.
        auto folder = TRY(args.get<std::string>("folder"));
        // Never fails for the front end: a setting that can't be written only costs the
        // question.
        if (auto saved = workspace::project_history_no_ask(context.data, folder); !saved)
          context.log.line(fmt::format("[lumo] history_no_ask: {}", saved.error().message()));
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  registry.add_blocking(
      "workspace_setup_get", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto ws = TRY(args.optional<std::string>("ws"));
        // The id may be absent, which asks for the project's own set-up, but one that is given
        // must be well formed before a job is made for it.
        if (ws && !base::is_valid_chat_id(*ws))
          return Error("invalid workspace id", base::ErrorKind::InvalidData);
        return BlockingJob([&context, folder = std::move(folder), ws = std::move(ws)]() -> Result<JsonText> {
          workspace::SetupContext setup{context.data, context.workspace.git};
          // Without a workspace there is no port block to show, so the configured number of ports
          // per workspace is passed instead.
          if (!ws)
            return JsonText{workspace::describe_workspace_setup(
                setup, folder, nullptr, platform::read_settings(context.data).ports_per_workspace)};
          // An id without a record is the project folder itself.
          auto found = workspace::load_workspace(context.workspace.git, context.data, folder, *ws);
          records::Workspace shown =
              found ? std::move(*found)
                    : workspace::ensure_root_workspace(context.workspace.git, context.data, folder);
          // Stays at its default when no block can be assigned, so the panel still gets its
          // description. With a block of base 4000 and size 10 it holds {4000, 10}.
          workspace::SetupPorts ports;
          if (auto block = workspace::assign_port_base(context.workspace.git, context.data, shown))
            ports = workspace::PortBlockShown{block->base, block->size};
          return JsonText{workspace::describe_workspace_setup(setup, folder, &shown, ports)};
        });
      });

  registry.add_sync(
      "workspace_setup_set",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto script = TRY(args.get<std::string>("script"));
        auto files = TRY(args.get<std::vector<std::string>>("files"));
        auto run = TRY(args.optional<std::string>("run"));
        workspace::SetupContext setup{context.data, context.workspace.git};
        // An absent run command is passed on as an empty string, so the two can't be told apart
        // afterwards.
        TRY(workspace::save_workspace_setup(setup, folder, script, files, run.value_or("")));
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  registry.add_blocking(
      "setup_keep_mine", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto ws = TRY(args.get<std::string>("ws"));
        return BlockingJob([&context, folder = std::move(folder), ws = std::move(ws)]() -> Result<JsonText> {
          workspace::SetupContext setup{context.data, context.workspace.git};
          // Success carries no data, so the page gets null; a failure becomes the job's error.
          TRY(workspace::keep_settings_as_mine(setup, folder, ws));
          return JsonText::null();
        });
      });
}

}  // namespace lumo::commands
