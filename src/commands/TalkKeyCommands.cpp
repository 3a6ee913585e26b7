#include "commands/TalkKeyCommands.h"

#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "records/VoiceStatus.h"
#include "shell/Shell.h"
#include "voice/talkkey/TalkKey.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace lumo::commands {

namespace {

constexpr std::string_view kFnKeyChanged = "lumo://fn-key-changed";

// The talk key as the windows see it.
voice::TalkKeyStatus talk_key_status_of(CommandContext& context) {
  return context.voice.talk_key.status();
}

}  // namespace

void talk_key_setting_saved(CommandContext& context) {
  context.voice.talk_key.apply();
  context.shell.emit(kFnKeyChanged, JsonText::null());
}

void add_talk_key_commands(CommandRegistry& registry) {
  // The speech gate and the talk key's threads pick the flag up on their own: nothing is woken.
  registry.add_sync("voice_ptt", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto down = TRY(args.get<bool>("down"));
    context.voice.talk_key.push_to_talk(down);
    return JsonText::null();
  });

  registry.add_sync(
      "talk_key_get",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{voice::talk_key_json(talk_key_status_of(context))};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "talk_key_record",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto keys = TRY(args.get<std::vector<std::uint32_t>>("keys"));
        std::variant<voice::TalkKeyStatus, std::string> saved = context.voice.talk_key.record(keys);
        if (auto* refusal = std::get_if<std::string>(&saved)) return Error(*refusal);
        context.shell.emit(kFnKeyChanged, JsonText::null());
        return JsonText{voice::talk_key_json(std::get<voice::TalkKeyStatus>(saved))};
      },
      SyncThread::BlockingPool);

  registry.add_sync("talk_key_recording", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto on = TRY(args.get<bool>("on"));
    context.voice.talk_key.set_recording(on);
    return JsonText::null();
  });

  registry.add_sync("talk_key_window", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto vk = TRY(args.get<std::uint32_t>("vk"));
    auto down = TRY(args.get<bool>("down"));
    auto at = TRY(args.get<double>("at"));
    context.voice.talk_key.window_key(args.window(), vk, down, at);
    return JsonText::null();
  });

  registry.add_sync("talk_key_window_blur", [](CommandContext& context, const Args&) -> Result<JsonText> {
    context.voice.talk_key.window_blur();
    return JsonText::null();
  });

  registry.add_sync(
      "fn_key_status",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        records::FnKeyStatus status;
        status.enabled = platform::read_settings(context.data).fn_key;
        status.armed = context.voice.talk_key.armed();
        // A conflict with the system the talk key can have here: another program holds it grabbed.
        status.system_conflict = context.voice.talk_key.held_elsewhere();
        status.key_label = talk_key_status_of(context).label;
        return JsonText{records::write_fn_key_status_json(status)};
      },
      SyncThread::BlockingPool);

  // Re-arming is the whole of it: whether the key could be armed shows in fn_key_status.
  registry.add_sync(
      "fn_key_request_trust",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        context.voice.talk_key.apply();
        return JsonText{"true"};
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
