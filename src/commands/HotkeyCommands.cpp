/*
 * Checks, saves and registers a shortcut the user has chosen. Both commands go through
 * `set_hotkey`, the second with its key fixed, and run on the blocking pool.
 */
#include "commands/HotkeyCommands.h"

#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "platform/Accelerator.h"
#include "platform/DataFolder.h"
#include "platform/Services.h"
#include "turn/HotkeySettings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>

namespace lumo::commands {

Result<void> set_hotkey(CommandContext& context, std::string_view key, std::string_view accelerator) {
  // The key becomes the name of the setting written below, so only known hotkey names pass;
  // otherwise a call could overwrite an unrelated setting.
  const auto settings = turn::hotkey_settings(context.data);
  if (std::ranges::none_of(settings, [&](const auto& setting) { return setting.first == key; }))
    return Error("unknown hotkey " + std::string(key));
  // Parsed before saving, so a shortcut that can't be read never replaces the stored one.
  if (auto parsed = platform::parse_accelerator(accelerator); !parsed)
    return parsed.error().with_context("bad shortcut");
  // Saved first, because the registration below works from the stored settings. A refusal there
  // does not undo the save.
  TRY(context.data.write_config_value(key, std::string(accelerator)));
  // The others are taken as at start (one that can't be is logged and skipped); the new one's
  // refusal is the user's answer, since the shortcut they just chose won't work.
  for (const auto& [refused, error] : turn::register_hotkeys(context.data, context.platform.hotkeys, context.log))
    if (refused == key) {
      // The message adds its own full stop, so "Already taken." loses its own and the sentence
      // ends with one.
      std::string_view why = error;
      if (why.ends_with('.')) why.remove_suffix(1);
      return Error(fmt::format("Saved, but it won't work yet: {}.", why));
    }
  return {};
}

void add_hotkey_commands(CommandRegistry& registry) {
  registry.add_sync(
      "set_hotkey",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto key = TRY(args.get<std::string>("key"));
        auto accelerator = TRY(args.get<std::string>("accelerator"));
        TRY(set_hotkey(context, key, accelerator));
        return JsonText{"null"};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "set_screenshot_hotkey",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto accelerator = TRY(args.get<std::string>("accelerator"));
        TRY(set_hotkey(context, "screenshot_hotkey", accelerator));
        return JsonText{"null"};
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
