/*
 * Registers the two git status commands, whose jobs call the shared GitStatus and send its JSON
 * back as the reply.
 */
#include "commands/GitCommands.h"

#include "commands/CommandRegistry.h"
#include "platform/GitStatus.h"

#include <string>

namespace lumo::commands {

void add_git_commands(CommandRegistry& registry) {
  // Both probe programs for seconds: on the blocking pool.
  registry.add_blocking("git_check", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    const bool full = TRY(args.optional<bool>("full")).value_or(false);
    // The job copies this pointer, since the handler's locals are gone when it runs; the GitStatus
    // itself must outlive the job.
    platform::GitStatus* status = &context.platform.git_status;
    return BlockingJob([status, full]() -> Result<JsonText> {
      return JsonText{(full ? status->git_status_now() : status->refresh_git_status()).dump()};
    });
  });

  registry.add_blocking("git_choose", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto path = TRY(args.get<std::string>("path"));
    platform::GitStatus* status = &context.platform.git_status;
    return BlockingJob([status, path = std::move(path)]() -> Result<JsonText> {
      // A path that is refused ends the job with that error instead of a status.
      auto chosen = TRY(status->choose_git_exe(path));
      return JsonText{chosen.dump()};
    });
  });
}

}  // namespace lumo::commands
