#include "commands/QuitCommands.h"

#include "base/Log.h"
#include "commands/AppWindows.h"
#include "commands/CommandRegistry.h"
#include "shell/Shell.h"

namespace lumo::commands {

void add_quit_commands(CommandRegistry& registry) {
  // Asked on the window thread, as every window's work is; the answer is null whatever happens.
  // The quit sequence decides once it exists; until then the quit asks the shell to exit, as the
  // notch menu's Quit does.
  registry.add_blocking("quit_request", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    return BlockingJob([&context]() -> Result<JsonText> {
      auto asked = context.app.windows.on_window_thread("quit_request", [&context]() -> Result<void> {
        context.shell.request_exit(0);
        return {};
      });
      if (!asked) context.log.line("[lumo] quit: " + asked.error().message());
      return JsonText::null();
    });
  });
}

}  // namespace lumo::commands
