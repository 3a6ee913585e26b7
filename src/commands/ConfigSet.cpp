#include "commands/ConfigSet.h"

#include "backend/AnalyticsQueue.h"
#include "backend/SettingsAnalytics.h"
#include "backend/VoiceModes.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "commands/HoverFocusSetting.h"
#include "commands/SettingChecks.h"
#include "commands/TalkKeyCommands.h"
#include "platform/DataFolder.h"
#include "platform/JsonFile.h"
#include "records/EchoState.h"
#include "shell/Shell.h"
#include "voice/VoiceAudio.h"
#include "voice/VoiceDevices.h"
#include "voice/VoiceStart.h"
#include "workspace/GithubCli.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

// The settings a running voice session reads only when it starts: it is stopped, and the windows
// start it again.
constexpr std::array<std::string_view, 8> kVoiceRestartKeys = {
    "voice_mega",   "voice_super",    "voice_super_plus", "voice_router",
    "vocab_lookup", "voice_watchdog", "voice_languages",  "voice_max_connections"};

// Saves one setting under the file's lock; turning one voice mode on turns the other modes off in
// the same write, so no reader sees two modes on. The new-chat defaults are kept per agent and
// part: the model or effort a value gives for an agent is set, and every other stays as stored,
// so a window that read the defaults before they changed elsewhere (another window, a chat's
// free-model choice) doesn't put the old choices back.
Result<void> save_config_setting(const platform::DataFolder& data, const std::string& key, const Json& value) {
  const bool per_agent = key == "agent_defaults";
  const std::vector<std::string> turned_off = backend::voice_mode_keys(key, value == Json(true));
  if (turned_off.empty() && !per_agent) return data.write_config_value(key, value);
  auto path = data.config_file_path();
  if (!path) return Error("no home folder");
  return platform::update_json_file(
      *path, platform::JsonShape::Object,
      [&](Json& config) -> Result<void> {
        for (const std::string& other : turned_off) config[other] = false;
        if (!per_agent) {
          config[key] = value;
          return {};
        }
        Json& defaults = config[key];
        if (!defaults.is_object()) defaults = Json::object();
        for (const auto& [agent, choice] : value.items()) {
          Json& entry = defaults[agent];
          if (!entry.is_object()) entry = Json::object();
          for (const auto& [part, chosen] : choice.items())
            entry[part] = chosen;
        }
        return {};
      },
      data.clock(), data.log());
}

void emit_value(CommandContext& context, std::string_view event, const Json& value) {
  context.shell.emit(event, JsonText{base::compact_json(value)});
}

// What a key changes before it is written: the notch bar is told at once, and the voice's shared
// cells take the new value.
void before_write(CommandContext& context, std::string_view key, const Json& value) {
  if (key == "notch_hide") return emit_value(context, "lumo://notch-hide", Json(value.is_boolean() && value.get<bool>()));
  if (key == "notch_shape") return emit_value(context, "lumo://notch-shape", value);
  if (key == "notch_line_color") return emit_value(context, "lumo://notch-line-color", value);
  if (key == "pause_wait") {
    if (const auto& patience = context.voice.devices.echo_state().turn_end_patience)
      patience->exchange(records::turn_end_patience_from_text(value.is_string() ? value.get<std::string>() : ""));
    return;
  }
  if (key == "voice_level") {
    context.voice.live.audio().voice_level().exchange(value.is_boolean() && value.get<bool>());
  }
}

Error setting_not_saved(std::string_view key, const Error& cause) {
  return Error(fmt::format("The setting {} could not be saved: {}", key, cause.message()), cause.kind());
}

void after_write(CommandContext& context, const std::string& key) {
  if (std::ranges::find(kVoiceRestartKeys, key) != kVoiceRestartKeys.end()) {
    context.voice.live.stop_voice_session();
    context.shell.emit("lumo://voice-restart", JsonText::null());
    return;
  }
  // The device settings read the file afresh; they ask the sound server, so they run on the
  // blocking pool, after the save.
  if (voice::VoiceDevices::applies_setting(key)) {
    context.runtime.spawn_blocking([&devices = context.voice.devices, key] { devices.setting_saved(key); });
    return;
  }
  if (key == "fn_key" || key == "talk_key" || key == "talk_key_wait_ms") return talk_key_setting_saved(context);
  if (key == "tasks_hover_focus") return hover_focus_setting_saved(context);
  if (key == "github_private_email") context.workspace.github.identity_setting_changed();
}

}  // namespace

Result<void> lumo_config_set(CommandContext& context, const std::string& key, const Json& value) {
  // A value the setting can't hold is refused before anything is recorded, changed or written.
  TRY(check_setting_value(key, value));
  if (key == "analytics") {
    // The recorder saves the choice and records its own events.
    if (auto saved = context.backend.analytics.set_analytics_enabled(value != Json(false)); !saved)
      return setting_not_saved(key, saved.error());
    return {};
  }
  if (auto props = backend::track_setting_changed(key, value)) context.backend.analytics.track_event("setting_changed", *props);
  before_write(context, key, value);
  if (auto written = save_config_setting(context.data, key, value); !written) {
    // The settings file still holds the old value, which the next start reads: the window must
    // not show the new one as kept.
    context.log.line("[lumo] settings: " + key + " not saved: " + written.error().message());
    return setting_not_saved(key, written.error());
  }
  after_write(context, key);
  return {};
}

}  // namespace lumo::commands
