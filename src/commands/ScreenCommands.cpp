#include "commands/ScreenCommands.h"

#include "base/JsonTree.h"
#include "backend/AnalyticsQueue.h"
#include "commands/ChatCommands.h"
#include "commands/CommandRegistry.h"
#include "platform/AgentFiles.h"
#include "platform/DataFolder.h"
#include "platform/ScreenCapture.h"
#include "store/Transcript.h"
#include "surfaces/NotchInputCommands.h"
#include "turn/TurnNeighbours.h"
#include "turn/WatchState.h"
#include "platform/Analytics.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

constexpr std::string_view kScreenFlashEvent = "lumo://screen-flash";

}  // namespace

platform::ScreenshotServices screenshot_services(backend::AnalyticsQueue& queue) {
  platform::ScreenshotServices services;
  services.capture_png = platform::capture_displays_png;
  services.screen_off = [&queue] {
    queue.track_error("permission", "screen_off", false, nlohmann::ordered_json::object());
  };
  services.taken = [&queue](std::uint64_t ms, std::size_t displays) {
    queue.track_event("screenshot_taken", nlohmann::ordered_json{{"ms", ms}, {"displays", displays}});
  };
  return services;
}

void add_screen_commands(CommandRegistry& registry) {
  // Captures the screen into the active project's screenshots folder and notes the files in the
  // active chat; the files' paths.
  registry.add_blocking("screenshot_now", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    nlohmann::ordered_json via = {{"via", "button"}};
    context.workspace.analytics.track_event("screenshot", via);
    std::optional<std::string> folder = context.turn.watch.active_folder();
    if (!folder) return Error("no active project");
    return BlockingJob([&context, folder = std::move(*folder)]() -> Result<JsonText> {
      const platform::ScreenshotServices services = screenshot_services(context.backend.analytics);
      const bool all = platform::screenshot_all_displays_setting(context.data);
      std::vector<std::string> paths = TRY(platform::capture_screenshot(context.data, folder, all, services));
      emit_event(context, kScreenFlashEvent, "null");
      nlohmann::ordered_json files = paths;
      if (auto sid = context.turn.active_chat.active_chat_id()) {
        nlohmann::ordered_json entry = {{"kind", "screenshot"}, {"paths", files}};
        store::append_transcript_entry(context.data, folder, *sid, std::move(entry));
      }
      return JsonText{base::compact_json(files)};
    });
  });

  // Onboarding's check that the screen can be captured at all; the test file's path.
  registry.add_blocking("screenshot_test", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    return BlockingJob([&context]() -> Result<JsonText> {
      platform::ScreenshotServices services;
      services.capture_png = platform::capture_displays_png;
      std::string path = TRY(platform::screenshot_test_work(context.data, services));
      return JsonText{base::compact_json(nlohmann::ordered_json(path))};
    });
  });

  // Whether the pointer is over the notch bar's hover or hit areas; with no notch window yet the
  // pointer counts as inside, so the bar never hides under it.
  registry.add_blocking("notch_pointer_inside", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    return BlockingJob([&context]() -> Result<JsonText> {
      return JsonText{context.app.notch_input.pointer_inside() ? "true" : "false"};
    });
  });
}

}  // namespace lumo::commands
