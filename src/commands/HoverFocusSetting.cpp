#include "commands/HoverFocusSetting.h"

#include "base/Log.h"
#include "commands/AppWindows.h"
#include "commands/CommandContext.h"
#include "shell/Shell.h"

namespace lumo::commands {

void hover_focus_setting_saved(CommandContext& context) {
  auto closed = context.app.windows.on_window_thread("tasks_hover_focus", [&context]() -> Result<void> {
    if (context.shell.has_window("progress")) TRY(context.shell.close_window("progress"));
    return {};
  });
  if (!closed) context.log.line("[lumo] close the progress panel: " + closed.error().message());
}

}  // namespace lumo::commands
