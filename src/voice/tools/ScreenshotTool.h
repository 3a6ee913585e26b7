// The voice's "screenshot" tool: the screen captured into the project's screenshots folder, the
// windows flashed, the shot noted in the chat and copied for the agent, remembered with the
// voice's history, and shown to the live model as one video frame per display before the call
// is answered. Also the image the live model gets of any one of the project's screenshots.
#pragma once

#include "base/Result.h"
#include "voice/live/ToolAnswers.h"
#include "voice/live/VoiceContext.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::base {
class Runtime;
}
namespace lumo::store {
class EventSink;
}
namespace lumo::turn {
class ActiveChatView;
}

namespace lumo::voice::live {

inline constexpr std::string_view kScreenshotTool = "screenshot";
inline constexpr std::string_view kScreenFlashEvent = "lumo://screen-flash";

// Each captured display's number and its PNG bytes, every display or the first only; or why
// nothing could be captured.
using CaptureDisplaysPng = std::function<Result<std::vector<std::pair<int, std::string>>>(bool all_displays)>;

// What the tool needs beyond the answers' parts and the runtime.
struct ScreenshotToolParts {
  // Where the flash and the chat's new transcript line are announced.
  store::EventSink& windows;
  // The windows' active chat, for a voice that serves several chats.
  turn::ActiveChatView& active_chat;
  CaptureDisplaysPng capture_png;
};

// Starts the call's work on a blocking worker and returns; the work answers the call when it is
// done: {"status": "captured", "count": N}, or {"error": <why>} when nothing was captured.
void start_screenshot_tool(const ToolAnswerParts& answers, base::Runtime& runtime, const ScreenshotToolParts& parts,
                           VoiceContext context, std::string call_id);

// The image the live model gets of a screenshot of the project at `project_folder`: (MIME type,
// file bytes) of its ".voice.jpg", made once, else of the PNG itself; none when it can't be read
// or is not in the project's screenshots folder.
std::optional<std::pair<std::string, std::string>> voice_screenshot_image(const platform::DataFolder& data,
                                                                         std::string_view project_folder,
                                                                         const std::filesystem::path& path,
                                                                         base::Logger& log);

// The realtimeInput message of one image: {"realtimeInput": {"video": {"data", "mimeType"}}},
// the bytes in Base64.
std::string screenshot_frame_message(std::string_view mime_type, std::string_view bytes);

}  // namespace lumo::voice::live
