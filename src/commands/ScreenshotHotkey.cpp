#include "commands/ScreenshotHotkey.h"

#include "backend/AnalyticsQueue.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "commands/ChatCommands.h"
#include "commands/CommandContext.h"
#include "commands/ScreenCommands.h"
#include "platform/AgentFiles.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/Transcript.h"
#include "turn/WatchState.h"
#include "voice/live/VoiceRegistry.h"
#include "voice/live/VoiceStart.h"

#include <fmt/format.h>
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

}  // namespace

void screenshot_hotkey_action(CommandContext& context) {
  context.backend.analytics.track_event("screenshot", nlohmann::ordered_json{{"via", "hotkey"}});
  std::optional<std::string> folder = context.turn.watch.active_folder();
  if (!folder) {
    context.log.line("[lumo] hotkey: no active project");
    return;
  }
  context.runtime.spawn_blocking([&context, folder = std::move(*folder)] { screenshot_hotkey_work(context, folder); },
                                 [](base::BlockingEnd) {});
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

  // The active chat, when it belongs to this project; else the entry goes to no chat's transcript.
  std::optional<records::Session> chat;
  if (std::optional<std::string> sid = active_chat_id(context)) chat = store::load_session(context.data, folder, *sid);
  const std::filesystem::path work =
      chat ? store::chat_work_folder(context.data, folder, *chat) : std::filesystem::path(folder);
  const std::vector<std::string> copies = platform::ensure_uploads_dir(work, *captured, context.clock);
  if (chat) (void)store::append_transcript_entry(context.data, folder, chat->id, entry);  // best effort, as every note

  voice::live::LiveVoiceSession* live = context.voice.live;
  if (copies.empty() || !live || live->registry().voice_active_chat() != folder) {
    // FIXME: without a live voice on this project the copies go to the project's active chat as a
    // turn of their own (the paths, one a line) once the turn runner takes a step that records the
    // entry in the chat it picks; until then they are only noted in the transcript.
    return;
  }
  live->registry().add_voice_attachment(copies);
  live->registry().post_project_context(std::nullopt, kScreenshotNote);
  // FIXME: the late hand-over (hotkey_shot_flush_work) starts here once the voice's attachments
  // can be handed to a chat's next typed request.
}

}  // namespace lumo::commands
