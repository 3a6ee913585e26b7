/*
 * Serves the settings document, the onboarding flag, the error log and the opening of web
 * addresses to the windows. Settings and log commands answer with JSON text built on the blocking
 * pool; open_url checks its argument first and leaves the opening to a job.
 */
#include "commands/AppSettingsCommands.h"

#include "backend/AnalyticsQueue.h"
#include "base/JsonTree.h"
#include "base/Runtime.h"
#include "base/Url.h"
#include "commands/CommandRegistry.h"
#include "commands/ConfigSet.h"
#include "commands/DesktopOpener.h"
#include "commands/OpenWebUrl.h"
#include "platform/DataFolder.h"
#include "platform/ErrorLog.h"
#include "platform/Settings.h"
#include "platform/ShellServices.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

// The sources a window may name in errlog_push; any other is filed under "ui".
constexpr std::array<std::string_view, 3> kErrorSources = {"server", "setup", "ui"};

}  // namespace

void add_app_settings_commands(CommandRegistry& registry) {
  registry.add_sync(
      "lumo_config_get",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{base::compact_json(platform::read_settings_document(context.data).get())};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "lumo_config_set",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto key = TRY(args.get<std::string>("key"));
        auto value = TRY(args.get<records::JsonValue>("value"));
        // A failure here becomes the command's own error, so null is answered only once the
        // setting has been accepted.
        TRY(lumo_config_set(context, key, value.get()));
        return JsonText{"null"};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "onboarding_done",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        // The flag is written out as the bare JSON words true and false, without quotes.
        return JsonText{platform::read_settings(context.data).onboarded ? "true" : "false"};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "errlog_push",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto source = TRY(args.get<std::string>("source"));
        auto text = TRY(args.get<std::string>("text"));
        // An unknown source changes only the label and the text is still logged: "hub" is written
        // as "ui", while "server" stays as it is.
        const bool known = std::ranges::find(kErrorSources, source) != kErrorSources.end();
        platform::write_error_log(context.data.home(), context.clock, known ? source : "ui", text);
        return JsonText{"null"};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "errlog_recent",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        // Read through the same home folder and clock that errlog_push writes with, so the two
        // must be changed together.
        return JsonText{
            base::compact_json(Json(platform::read_recent_errors(context.data.home(), context.clock)))};
      },
      SyncThread::BlockingPool);

  // The opener is waited for (it hands over at once), on the blocking pool.
  registry.add_blocking("open_url", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto url = TRY(args.get<std::string>("url"));
    // Only well-formed web addresses open in the user's browser (open_web_url checks): the text
    // comes from agents' replies, and any other scheme, a space or a control character could make
    // the opener do something else.
    auto desktop = desktop_opener(context);
    // The job owns the address and its opener, because the handler's locals are gone by the time
    // it runs.
    return BlockingJob([desktop, url = std::move(url)]() -> Result<JsonText> {
      TRY(open_web_url(*desktop, url));
      return JsonText{"null"};
    });
  });
}

}  // namespace lumo::commands
