#include "commands/LiveVoiceCommands.h"

#include "backend/AnalyticsQueue.h"
#include "backend/VoiceModes.h"
#include "base/Text.h"
#include "commands/CommandContext.h"
#include "commands/AppServices.h"
#include "commands/CommandRegistry.h"
#include "commands/LastStateRestore.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "shell/Shell.h"
#include "turn/ChatRelay.h"
#include "records/EchoState.h"
#include "records/WorkingAgent.h"
#include "store/ChatStore.h"
#include "turn/VoiceChatNotes.h"
#include "voice/DeviceVoiceSettings.h"
#include "voice/VoiceAudio.h"
#include "voice/Services.h"
#include "voice/VoiceDevices.h"
#include "voice/live/ToolAnswers.h"
#include "voice/live/VoiceContext.h"
#include "voice/VoiceStart.h"
#include "voice/routing/StateNotes.h"
#include "voice/routing/TalkChat.h"
#include "platform/PathText.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

JsonText json_text(const Json& value) {
  return JsonText{value.dump()};
}

// What the one voice for all chats hears when the user presses talk in a chat.
}  // namespace

void add_live_voice_commands(CommandRegistry& registry) {
  registry.add_sync(
      "gemini_start",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto device = TRY(args.optional<std::string>("device"));
        voice::live::LiveVoiceSession& live = context.voice.live;
        if (device && base::is_blank(*device)) device.reset();
        voice::VoiceDevices& devices = context.voice.devices;
        // The microphone the voice starts with picks the device's voice profile.
        devices.device_settings().set_current_voice_input(device);
        // The settings, read once for the whole start.
        const platform::Settings settings = platform::read_settings(context.data);
        live.track_voice_start(settings, devices.device_settings().device_voice_analytics_props());
        if (!live.signed_in()) return Error("signed out");
        // The device's own voice profile, and the turn-end patience and levelling the user chose.
        // best effort: without a profile the global settings just applied rule
        (void)devices.device_settings().apply_device_voice_settings();
        if (const auto& patience = devices.echo_state().turn_end_patience)
          patience->store(records::turn_end_patience_from_text(settings.pause_wait));
        live.audio().voice_level().store(settings.voice_level);
        live.start_chat_voice(std::move(folder), std::move(device), settings);
        context.app.last_state.save_last_state_voice_on();
        return JsonText{"null"};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "gemini_stop",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        voice::live::LiveVoiceSession& live = context.voice.live;
        live.track_voice_stop("user");
        context.app.last_state.save_last_state_voice_off();
        live.stop_voice_session();
        live.drop_pending_relays();
        return JsonText{"null"};
      },
      SyncThread::BlockingPool);

  registry.add_sync("gemini_send_text", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto text = TRY(args.get<std::string>("text"));
    voice::live::LiveVoiceSession& live = context.voice.live;
    live.registry().post_to_voice(std::nullopt, voice::live::VoiceOutbound::text(std::move(text)));
    return JsonText{"null"};
  });

  registry.add_sync("gemini_active", [](CommandContext& context, const Args&) -> Result<JsonText> {
    voice::live::LiveVoiceSession& live = context.voice.live;
    std::optional<std::string> folder = live.registry().voice_active_chat();
    return json_text(folder ? Json(*folder) : Json(nullptr));
  });

  registry.add_sync("gemini_set_silent", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto silent = TRY(args.get<bool>("silent"));
    voice::live::LiveVoiceSession& live = context.voice.live;
    gemini_set_silent(context, live.audio(), silent);
    return JsonText{"null"};
  });

  registry.add_sync(
      "gemini_silent",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        voice::live::LiveVoiceSession& live = context.voice.live;
        return JsonText{live.audio().silent().load() ? "true" : "false"};
      },
      SyncThread::Any);

  registry.add_sync(
      "voice_status",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        voice::live::LiveVoiceSession& live = context.voice.live;
        voice::live::VoiceRegistry& voices = live.registry();
        const bool running = voices.voice_running();
        const bool down = live.session().voice_refused.load();
        const bool router = backend::cross_chat_voice_on(context.data);
        std::optional<std::string> focused = voices.current_voice_chat();
        const std::optional<std::string> talk = voice::routing::talk_chat_sid();
        Json status{{"live", running},
                    {"down", down},
                    {"router", router},
                    {"focused", focused ? Json(*focused) : Json(nullptr)},
                    {"connected", voices.voice_connections_snapshot()},
                    {"talk", talk ? Json(*talk) : Json(nullptr)}};
        return json_text(status);
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "voice_chat_note",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        turn::voice_chat_note({context.data, context.runtime, context.voice.live.note_voices()}, folder, sid);
        return JsonText{"null"};
      },
      SyncThread::BlockingPool);

  registry.add_sync("voice_attach_set", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sid"));
    auto paths = TRY(args.get<std::vector<std::string>>("paths"));
    (void)folder;  // decoded so that it must be there, but the chat's list is keyed by its id alone
    voice::live::LiveVoiceSession& live = context.voice.live;
    live.registry().set_chat_voice_attachments(sid, paths);
    return JsonText{"null"};
  });
}

void gemini_set_silent(CommandContext& context, voice::VoiceAudio& audio, bool silent) {
  context.backend.analytics.track_event("silent", Json{{"on", silent}});
  audio.silent().store(silent);
  context.app.last_state.save_last_state_silent(silent);
  context.shell.emit("lumo://silent-changed", shell::JsonText{silent ? "true" : "false"});
}

}  // namespace lumo::commands
