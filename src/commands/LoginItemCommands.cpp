/*
 * Registers three commands that report, change and open the settings for starting at sign-in. They
 * run on the blocking pool and keep no state here: the first two build the login item afresh on
 * each call. What outlasts a call is the entry itself and the config value "login_item_offered",
 * written before the entry is changed.
 */
#include "commands/LoginItemCommands.h"

#include "backend/AnalyticsQueue.h"
#include "base/Log.h"
#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "platform/DataFolder.h"
#include "platform/LoginItem.h"
#include "records/WindowPlacement.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {

void add_login_item_commands(CommandRegistry& registry) {
  registry.add_sync(
      "login_item_status",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        const auto item = platform::LoginItem::of_current_user(context.clock, context.log);
        return JsonText{records::login_item_status_response(item.read_login_item_status())};
      },
      SyncThread::BlockingPool);

  // The user's choice counts as the offer made, whether or not the change then succeeds: the
  // default never overrides it.
  registry.add_sync(
      "login_item_set",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        // An "on" that does not decode ends the command here, before an event is sent or anything
        // is saved.
        auto on = TRY(args.get<bool>("on"));
        context.backend.analytics.track_event(
            "setting_changed", nlohmann::ordered_json{{"key", "open_at_login"}, {"value", on}});
        // A failed save is logged and the change still goes ahead.
        if (auto written = context.data.write_config_value("login_item_offered", true); !written)
          context.log.line(fmt::format("[lumo] open at login: login_item_offered not saved: {}",
                                       written.error().message()));
        const auto item = platform::LoginItem::of_current_user(context.clock, context.log);
        // The answer carries the status set_login_item returns, not an echo of `on`; a failure
        // becomes the command's error.
        auto status = TRY(item.set_login_item(on));
        return JsonText{records::login_item_status_response(status)};
      },
      SyncThread::BlockingPool);

  // A failure is only logged: the settings page has nothing to show for it.
  registry.add_sync(
      "login_item_open_settings",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        if (auto opened = platform::open_startup_settings(context.clock, context.log); !opened)
          context.log.line(fmt::format("[lumo] open Startup settings: {}", opened.error().message()));
        return JsonText::null();
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
