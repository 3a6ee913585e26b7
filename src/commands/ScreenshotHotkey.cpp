#include "commands/ScreenshotHotkey.h"

#include "backend/AnalyticsQueue.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "commands/ChatCommands.h"
#include "commands/CommandContext.h"
#include "commands/HotkeyShotFlush.h"
#include "commands/ScreenCommands.h"
#include "platform/AgentFiles.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/Transcript.h"
#include "turn/ChatOperations.h"
#include "turn/TurnRunner.h"
#include "turn/WatchState.h"
#include "voice/live/VoiceRegistry.h"
#include "voice/VoiceStart.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace lumo::commands {

namespace {

// What the voice model is told when a screenshot will go with the user's next spoken request.
constexpr std::string_view kScreenshotNote =
    "The user just took a screenshot; it is attached to their next request automatically \u2014 no need to mention "
    "or ask about it.";

// The app's active chat when it belongs to the project.
std::optional<records::Session> active_project_chat(CommandContext& context, const std::string& folder) {
  std::optional<std::string> sid = turn::active_chat_id(context.turn);
  if (!sid) return std::nullopt;
  return store::load_session(context.data, folder, *sid);
}

// The entry in the active chat's transcript (`chat`, when it belongs to the project), else in
// the project's own.
void append_to_active_transcript(CommandContext& context, const std::string& folder,
                                 const std::optional<records::Session>& chat, const nlohmann::ordered_json& entry) {
  // best effort, as every note: a transcript that can't be written loses only the note
  (void)store::append_transcript_entry(context.data, folder,
                                       chat ? store::ChatId(chat->id) : store::ChatId(std::nullopt), entry);
}

}  // namespace

void screenshot_hotkey_action(CommandContext& context) {
  context.backend.analytics.track_event("screenshot", nlohmann::ordered_json{{"via", "hotkey"}});
  std::optional<std::string> folder = context.turn.watch.active_folder();
  if (!folder) {
    context.log.line("[lumo] hotkey: no active project");
    return;
  }
  context.runtime.spawn_blocking(
      [&context, folder = std::move(*folder)] { screenshot_hotkey_work(context, folder); });
}

void screenshot_hotkey_work(CommandContext& context, const std::string& folder) {
  const bool all_displays = platform::screenshot_all_displays_setting(context.data);
  Result<std::vector<std::string>> captured = platform::capture_screenshot(
      context.data, folder, all_displays, screenshot_services(context.backend.analytics));
  if (!captured) {
    context.log.line(fmt::format("[lumo] hotkey capture: {}", captured.error().message()));
    emit_event(context, "lumo://screen-off", "null");
    return;
  }
  emit_event(context, "lumo://screen-flash", "null");
  const nlohmann::ordered_json entry = {{"kind", "screenshot"}, {"paths", *captured}};

  // The copies go where the active chat's agent works: its workspace, else the project folder.
  const std::optional<records::Session> chat = active_project_chat(context, folder);
  const std::filesystem::path work =
      chat ? store::chat_work_folder(context.data, folder, *chat) : std::filesystem::path(folder);
  const std::vector<std::string> copies = platform::ensure_uploads_dir(work, *captured, context.clock);
  if (copies.empty()) {
    append_to_active_transcript(context, folder, chat, entry);
    return;
  }

  voice::live::VoiceRegistry& voice = context.voice.live.registry();
  if (voice.voice_active_chat() == folder) {
    append_to_active_transcript(context, folder, chat, entry);
    voice.add_voice_attachment(copies);
    voice.post_project_context(std::nullopt, kScreenshotNote);
    // Not awaited: the flush waits on a blocking thread of its own.
    context.runtime.spawn_blocking([&context, folder, copies] {
      ChatVoiceAttachments attachments(context);
      hotkey_shot_flush_work(context.clock, context.log, attachments, folder, copies);
    });
    return;
  }

  // No voice on this project: the copies are a turn of their own in the project's active chat (a
  // new one when it has none), the screenshot noted in the chat the turn picks.
  turn::TurnRunner& runner = context.turn.runner;
  turn::TurnOptions options;
  options.on_started = [&context, folder, entry](std::string_view sid) {
    (void)store::append_transcript_entry(context.data, folder, sid, entry);  // best effort, as every note
  };
  // The turn's failure is the turn runner's to show in the chat.
  (void)runner.start_turn(folder, std::nullopt, fmt::format("{}", fmt::join(copies, "\n")), /*record_request=*/false,
                          /*announce=*/true, std::nullopt, std::move(options), turn::TurnOrigin{.origin = "typed"});
}

}  // namespace lumo::commands
