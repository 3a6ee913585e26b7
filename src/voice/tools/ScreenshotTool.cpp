#include "voice/tools/ScreenshotTool.h"

#include "backend/AnalyticsQueue.h"
#include "base/Base64.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "platform/AgentFiles.h"
#include "platform/DataFolder.h"
#include "records/JsonValue.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/EventSink.h"
#include "turn/StoreChatFacts.h"
#include "turn/TurnNeighbours.h"
#include "voice/live/SpokenRequests.h"
#include "voice/live/VoiceHistory.h"
#include "platform/ScreenshotJpeg.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kCaptureEndedEarly = "Lumo couldn't take the screenshot — try again.";

// Notes the shots among the voice's lines (at the count of lines it has now), keeps the newest
// three, and saves the voice's history with them. Only a chat's own voice keeps a history.
void remember_voice_screenshots(const VoiceContext& context, const platform::DataFolder& data,
                                const std::vector<std::string>& paths) {
  if (!context.sid) return;
  std::uint64_t lines;
  {
    std::lock_guard lock(context.cells->conversation_lines.lock);
    lines = context.cells->conversation_lines.value.size();
  }
  {
    std::lock_guard lock(context.cells->screenshots.lock);
    auto& recent = context.cells->screenshots.value;
    for (const std::string& path : paths) {
      recent.push_back(VoiceScreenshot{lines, path});
      if (recent.size() > kMaxRecentScreenshots)
        recent.erase(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(recent.size() - kMaxRecentScreenshots));
    }
  }
  save_voice_history(context, data);
}

// The folder where the chat's agent works; the project folder when there is no chat to ask.
std::filesystem::path work_folder_of(const platform::DataFolder& data, const std::string& folder,
                                     const std::optional<std::string>& sid) {
  if (sid)
    if (std::optional<records::Session> session = store::load_session(data, folder, *sid))
      return store::chat_work_folder(data, folder, *session);
  return folder;
}

// Everything after the capture, in the voice's order; the answer comes last, so the model has
// every frame before it hears the call is done.
void take_screenshot(const ToolAnswerParts& answers, const ScreenshotToolParts& parts, const VoiceContext& context,
                     const std::string& call_id, std::atomic<bool>& answered) {
  // Marked before each answer goes, so that a fault after it never answers the call twice.
  auto answer_call = [&](Json answer) {
    answered.store(true);
    answer_voice_tool(answers, context, call_id, kScreenshotTool, std::move(answer));
  };
  const platform::DataFolder& data = answers.data;
  backend::AnalyticsQueue* analytics = answers.analytics;
  platform::ScreenshotServices services;
  services.capture_png = parts.capture_png;
  services.screen_off = [analytics] {
    if (analytics) analytics->track_error("permission", "screen_off", false, Json::object());
  };
  services.taken = [analytics](std::uint64_t ms, std::size_t displays) {
    if (analytics) analytics->track_event("screenshot_taken", Json{{"ms", ms}, {"displays", displays}});
  };
  const bool all_displays = platform::screenshot_all_displays_setting(data);
  Result<std::vector<std::string>> captured =
      platform::capture_screenshot(data, context.folder, all_displays, services);
  if (!captured) {
    Json answer = Json::object();
    answer["error"] = captured.error().message();
    answer_call(std::move(answer));
    return;
  }
  const std::vector<std::string>& paths = *captured;

  parts.windows.broadcast(kScreenFlashEvent, "null");

  std::optional<std::string> sid = context.sid;
  if (!sid) sid = parts.active_chat.active_chat_id();
  if (sid) {
    Json event = Json::object();
    event["kind"] = "screenshot";
    event["paths"] = paths;
    turn::StoreChatFacts chats(data, nullptr, parts.windows);
    chats.record_chat_event(context.folder, *sid, records::JsonValue(std::move(event)));
  }

  const std::vector<std::string> copies =
      platform::ensure_uploads_dir(work_folder_of(data, context.folder, sid), paths, answers.clock);
  {
    std::lock_guard lock(context.cells->pending_screenshots.lock);
    auto& pending = context.cells->pending_screenshots.value;
    pending.insert(pending.end(), copies.begin(), copies.end());
  }

  remember_voice_screenshots(context, data, paths);

  for (const std::string& path : paths) {
    std::optional<std::pair<std::string, std::string>> image =
        voice_screenshot_image(data, context.folder, path, answers.log);
    if (!image) continue;
    post_voice_message(context.link(), VoiceOutbound::json(screenshot_frame_message(image->first, image->second)));
  }

  Json answer = Json::object();
  answer["status"] = "captured";
  answer["count"] = paths.size();
  answer_call(std::move(answer));
}

}  // namespace

void start_screenshot_tool(const ToolAnswerParts& answers, base::Runtime& runtime, const ScreenshotToolParts& parts,
                           VoiceContext context, std::string call_id) {
  // A worker that ends before the work answered (the runtime closing, a fault) still answers:
  // a call left without an answer keeps the voice waiting for it.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  runtime.spawn_blocking(
      [answers, parts, context, call_id, answered] { take_screenshot(answers, parts, context, call_id, *answered); },
      [answers, context, call_id, answered](base::BlockingEnd end) {
        if (end.how == base::BlockingEnd::How::Finished) return;
        answers.log.line(fmt::format("[gemini] screenshot join error: {}", end.describe()));
        if (answered->exchange(true)) return;
        Json answer = Json::object();
        answer["error"] = std::string(kCaptureEndedEarly);
        answer_voice_tool(answers, context, call_id, kScreenshotTool, std::move(answer));
      });
}

std::optional<std::pair<std::string, std::string>> voice_screenshot_image(const platform::DataFolder& data,
                                                                         std::string_view project_folder,
                                                                         const std::filesystem::path& path,
                                                                         base::Logger& log) {
  std::optional<std::filesystem::path> project = data.project_data_dir(project_folder);
  if (!project) return std::nullopt;
  return voice_image_for_screenshot(path, *project / "screenshots", &screenshot_to_voice_jpeg, log);
}

std::string screenshot_frame_message(std::string_view mime_type, std::string_view bytes) {
  Json video = Json::object();
  video["data"] = base::base64_encode(bytes);
  video["mimeType"] = std::string(mime_type);
  Json input = Json::object();
  input["video"] = std::move(video);
  Json message = Json::object();
  message["realtimeInput"] = std::move(input);
  return message.dump();
}

}  // namespace lumo::voice::live
