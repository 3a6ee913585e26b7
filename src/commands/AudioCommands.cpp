#include "commands/AudioCommands.h"

#include "base/Runtime.h"
#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "commands/DesktopOpener.h"
#include "commands/LastStateRestore.h"
#include "platform/ShellServices.h"
#include "records/VoiceStatus.h"
#include "voice/DeviceList.h"
#include "voice/DeviceVoiceSettings.h"
#include "voice/MicConsent.h"
#include "voice/MicPreview.h"
#include "voice/VoiceDevices.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace lumo::commands {

namespace {

// The settings page for each kind the windows ask for; the kinds are compared exactly.
std::string_view privacy_settings_page(std::string_view kind) {
  if (kind == "sound") return "ms-settings:sound";
  if (kind == "keyboard") return "ms-settings:typing";
  if (kind == "microphone") return "ms-settings:privacy-microphone";
  return "ms-settings:privacy";
}

// The settings page of a kind as the windows' texts name it.
std::string_view privacy_settings_name(std::string_view kind) {
  if (kind == "sound") return "Sound settings";
  if (kind == "keyboard") return "the keyboard settings";
  if (kind == "microphone") return "the microphone settings";
  return "the privacy settings";
}

}  // namespace

void add_audio_commands(CommandRegistry& registry) {
  // Off the windows' thread: a new start waits for the last preview, which may still be asking a
  // slow sound server for its microphone.
  registry.add_blocking("mic_meter_start", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto device = TRY(args.optional<std::string>("device"));
    return BlockingJob([&preview = context.voice.devices.mic_preview(), device]() -> Result<JsonText> {
      return JsonText{preview.mic_meter_start(device) ? "true" : "false"};
    });
  });

  registry.add_sync("mic_meter_stop", [](CommandContext& context, const Args&) -> Result<JsonText> {
    context.voice.devices.mic_preview().mic_meter_stop();
    return JsonText{"null"};
  });

  registry.add_sync(
      "mic_level",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{nlohmann::json(context.voice.devices.mic_preview().mic_level()).dump()};
      },
      SyncThread::Any);

  // Single loads without a lock: the three values are not one snapshot.
  registry.add_sync(
      "mic_status",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        voice::VoiceDevices& devices = context.voice.devices;
        const voice::MicStatusCells& cells = devices.mic_status();
        records::MicStatus status;
        status.level = devices.mic_preview().mic_level();
        status.hearing = cells.pipeline.live_pipelines.load() != 0 && cells.activity.speech_bits.load() != 0;
        status.key = cells.talk_key_active.load();
        return JsonText{records::write_mic_status_json(status)};
      },
      SyncThread::Any);

  registry.add_sync(
      "mic_muted",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{context.voice.devices.mute().muted() ? "true" : "false"};
      },
      SyncThread::Any);

  registry.add_sync(
      "mic_set_muted",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto muted = TRY(args.get<bool>("muted"));
        // The devices keep the choice in the last state, as for the talk key's mutes.
        context.voice.devices.set_mic_muted(muted);
        return JsonText{"null"};
      },
      SyncThread::BlockingPool);

  // The commands below ask the sound server, whose first connection may take a few seconds: they
  // run on the blocking pool, not on the event loop.
  registry.add_blocking("audio_devices", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    return BlockingJob([&devices = context.voice.devices]() -> Result<JsonText> {
      auto listed = TRY(voice::audio_devices(devices.audio()));
      return JsonText{records::write_audio_devices_json(listed)};
    });
  });

  registry.add_blocking("voice_device_get", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto input = TRY(args.optional<std::string>("input"));
    return BlockingJob([&devices = context.voice.devices, input = std::move(input)]() -> Result<JsonText> {
      return JsonText{devices.device_settings().voice_device_get(input).dump()};
    });
  });

  registry.add_blocking("voice_device_set", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto input = TRY(args.optional<std::string>("input"));
    auto echo = TRY(args.optional<std::string>("echo"));
    auto sens = TRY(args.optional<std::string>("sens"));
    return BlockingJob([&devices = context.voice.devices, input = std::move(input), echo = std::move(echo),
                        sens = std::move(sens)]() -> Result<JsonText> {
      return JsonText{devices.device_settings().voice_device_set(input, echo, sens).dump()};
    });
  });

  // A page that doesn't open is the command's failure, as a sentence the window shows.
  registry.add_blocking("open_privacy_settings", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto kind = TRY(args.get<std::string>("kind"));
    auto desktop = desktop_opener(context);
    return BlockingJob([desktop, &log = context.log, kind = std::move(kind)]() -> Result<JsonText> {
      const std::string_view page = privacy_settings_page(kind);
      if (auto opened = desktop->open_settings_page(page); !opened) {
        log.line(fmt::format("[lumo] open settings ({}): {}", kind, opened.error().message()));
        return opened.error().with_message(
            fmt::format("Lumo couldn't open {}: {}.", privacy_settings_name(kind), opened.error().message()));
      }
      return JsonText{"null"};
    });
  });

  // The microphone's last open failure is read first, under its lock; the check then runs on the
  // blocking pool with no lock held. A check that cannot complete answers why.
  registry.add_async("permission_status", [](AsyncCall& call) -> Result<void> {
    auto kind = TRY(call.args().get<std::string>("kind"));
    CommandContext& context = call.context();
    std::optional<std::string> open_error;
    if (kind == "microphone") {
      const voice::MicMeter& meter = context.voice.devices.mic_preview().meter();
      std::lock_guard guard(meter.error->mutex);
      open_error = meter.error->text;
    }
    base::run_blocking<std::string>(
        context.runtime,
        [&devices = context.voice.devices, kind = std::move(kind), open_error = std::move(open_error)] {
          return voice::write_permission_status_json(
              voice::microphone_permission_status(devices.audio(), kind, open_error));
        },
        [call = std::move(call)](base::BlockingResult<std::string> checked) mutable {
          if (!checked.value) return call.reply(Error("Couldn't check the microphone: " + checked.end.describe()));
          call.reply(JsonText{std::move(*checked.value)});
        });
    return {};
  });
}

}  // namespace lumo::commands
