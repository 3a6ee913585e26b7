#include "commands/AppSettingsCommands.h"

#include "backend/AnalyticsQueue.h"
#include "backend/SettingsAnalytics.h"
#include "backend/Updates.h"
#include "backend/VoiceModes.h"
#include "base/JsonTree.h"
#include "base/Runtime.h"
#include "base/Url.h"
#include "commands/CommandRegistry.h"
#include "commands/HoverFocusSetting.h"
#include "commands/TalkKeyCommands.h"
#include "platform/DataFolder.h"
#include "platform/ErrorLog.h"
#include "platform/JsonFile.h"
#include "platform/ShellServices.h"
#include "voice/VoiceDevices.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 3> kErrorSources = {"server", "setup", "ui"};

// Saves one setting under the file's lock; turning one voice mode on turns the other modes off in
// the same write, so no reader sees two modes on.
Result<void> save_setting(const platform::DataFolder& data, const std::string& key, const Json& value) {
  const std::vector<std::string> turned_off = backend::voice_mode_keys(key, value == Json(true));
  if (turned_off.empty()) return data.write_config_value(key, value);
  auto path = data.config_file_path();
  if (!path) return Error("no home folder");
  return platform::update_json_file(
      *path, platform::JsonShape::Object,
      [&](Json& config) -> Result<void> {
        for (const std::string& other : turned_off) config[other] = false;
        config[key] = value;
        return {};
      },
      data.clock(), data.log());
}

}  // namespace

void add_app_settings_commands(CommandRegistry& registry) {
  registry.add_sync("lumo_config_get", [](CommandContext& context, const Args&) -> Result<JsonText> {
    return JsonText{base::compact_json(context.data.read_config())};
  });

  registry.add_sync("lumo_config_set", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto key = TRY(args.get<std::string>("key"));
    auto value = TRY(args.get<records::JsonValue>("value"));
    // The key that updates are verified with is set in the file by hand, never by a page: a page
    // that could set it could have any download installed.
    if (key == backend::kUpdateKeySetting) return Error(key + " can't be set from Lumo's windows.");
    // "analytics" is never reported here: its own events are the recorder's.
    if (auto props = backend::track_setting_changed(key, value.get()))
      context.backend.analytics.track_event("setting_changed", *props);
    if (key == "analytics" && value.get().is_boolean()) {
      // The analytics choice is the recorder's: it saves it, records the change and sends or stops.
      context.backend.analytics.set_analytics_enabled(value.get().get<bool>());
    } else if (auto written = save_setting(context.data, key, value.get()); !written) {
      // A failed write is logged, not answered: the settings view shows the value the user chose.
      context.log.line("[lumo] settings: " + key + " not saved: " + written.error().message());
    }
    // The device settings read the file afresh: they are applied after the save, on the blocking
    // pool, since they ask the sound server.
    if (voice::VoiceDevices::applies_setting(key))
      context.runtime.spawn_blocking([&devices = context.voice.devices, key] { devices.setting_saved(key); },
                                     [](base::BlockingEnd) {});
    if (key == "fn_key" || key == "talk_key" || key == "talk_key_wait_ms") talk_key_setting_saved(context);
    if (key == "tasks_hover_focus") hover_focus_setting_saved(context);
    return JsonText{"null"};
  });

  registry.add_sync("onboarding_done", [](CommandContext& context, const Args&) -> Result<JsonText> {
    return JsonText{platform::setting_bool(context.data, "onboarded", false) ? "true" : "false"};
  });

  registry.add_sync("errlog_push", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto source = TRY(args.get<std::string>("source"));
    auto text = TRY(args.get<std::string>("text"));
    const bool known = std::ranges::find(kErrorSources, source) != kErrorSources.end();
    platform::write_error_log(context.data.home(), context.clock, known ? source : "ui", text);
    return JsonText{"null"};
  });

  registry.add_sync("errlog_recent", [](CommandContext& context, const Args&) -> Result<JsonText> {
    return JsonText{base::compact_json(Json(platform::read_recent_errors(context.data.home(), context.clock)))};
  });

  // The opener is waited for (it hands over at once), on the blocking pool.
  registry.add_blocking("open_url", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto url = TRY(args.get<std::string>("url"));
    // Only well-formed web addresses open in the user's browser: the text comes from agents'
    // replies, and any other scheme (a mail link, a file, a program's own handler), a space or a
    // control character could make the opener do something else.
    if (!base::is_web_url(url)) return Error("not a web URL");
    auto desktop = std::make_shared<platform::ShellServices>(platform::DesktopPlaces::of_current_user(),
                                                             std::thread::id(), context.clock, context.log);
    return BlockingJob([desktop, url = std::move(url)]() -> Result<JsonText> {
      TRY(desktop->shell_execute_open("open", url));
      return JsonText{"null"};
    });
  });
}

}  // namespace lumo::commands
