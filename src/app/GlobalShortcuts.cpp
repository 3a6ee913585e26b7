#include "app/GlobalShortcuts.h"

#include "backend/AnalyticsQueue.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "commands/BoardVisibility.h"
#include "commands/AppWindows.h"
#include "commands/CommandContext.h"
#include "commands/HotkeyChatCycle.h"
#include "commands/ScreenshotHotkey.h"
#include "turn/HotkeySettings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace lumo::app {

namespace {

void start_chat_cycle(commands::CommandContext& context, int step) {
  context.runtime.spawn_blocking([&context, step] { commands::cycle_session_by_hotkey(context, step); });
}

}  // namespace

void on_global_shortcut(const GlobalShortcutParts& parts, const platform::Accelerator& shortcut,
                        platform::ShortcutState state) {
  if (state != platform::ShortcutState::Pressed) return;
  commands::CommandContext& context = parts.context;
  const std::optional<std::string> key = turn::match_global_shortcut(turn::hotkey_settings(context.data), shortcut);
  // A shortcut taken under a setting that has changed since is no screenshot request: the user
  // pressed keys that no longer mean anything to Lumo.
  if (!key) {
    context.log.line(
        fmt::format("[lumo] hotkey {} matches no hotkey setting: ignored", platform::accelerator_label(shortcut)));
    return;
  }
  std::string_view name = *key;
  if (name.ends_with("_hotkey")) name.remove_suffix(7);
  context.backend.analytics.track_event("hotkey", nlohmann::ordered_json{{"name", name}});

  if (*key == "next_session_hotkey") return start_chat_cycle(context, +1);
  if (*key == "prev_session_hotkey") return start_chat_cycle(context, -1);
  if (*key == "progress_hotkey") {
    parts.board_source.set("hotkey");
    // Queued to the window thread; a failure is the window thread's to report.
    (void)context.app.windows.show_aux_window("board", true);
    return;
  }
  commands::screenshot_hotkey_action(context);
}

}  // namespace lumo::app
