#include "commands/DockFrameCommands.h"

#include "commands/CommandRegistry.h"
#include "surfaces/NotchState.h"
#include "surfaces/WindowFrames.h"

#include <algorithm>

namespace lumo::commands {

namespace {

constexpr std::string_view kMainLabel = "main";

// The monitor holding most of the window now; none without a desktop or monitors.
std::optional<platform::MonitorInfo> dock_monitor(const records::R& window) {
  auto desk = platform::create_x11_desktop();
  if (!desk) return std::nullopt;
  return platform::nearest_monitor((*desk)->monitors(), window);
}

}  // namespace

records::R dock_rect(const shell::WindowFrame& frame, const std::optional<platform::MonitorInfo>& monitor,
                     double width, double height) {
  using surfaces::nearest;
  using surfaces::saturate_i32;
  const double scale = surfaces::usable_scale(frame.scale);
  const std::int32_t frame_w = std::max(0, frame.outer_width - frame.inner_width);
  const std::int32_t frame_h = std::max(0, frame.outer_height - frame.inner_height);
  records::R rect{frame.x, frame.y, saturate_i32(nearest(width * scale) + frame_w),
                  saturate_i32(nearest(height * scale) + frame_h)};
  if (!monitor) return rect;
  // Centred on the monitor it is on, at its top: the monitor's own origin counts, so that a
  // window on a second monitor stays there.
  const double monitor_scale = surfaces::usable_scale(monitor->scale);
  const double x = monitor->rect.x / monitor_scale + (monitor->rect.w / monitor_scale - width) / 2;
  rect.x = saturate_i32(nearest(x * monitor_scale));
  rect.y = monitor->rect.y;
  return rect;
}

void add_dock_frame_commands(CommandRegistry& registry) {
  // Blocking: the monitors are read on a desktop connection of the command's own.
  registry.add_blocking("dock_frame", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto width = TRY(args.get<double>("width"));
    auto height = TRY(args.get<double>("height"));
    return BlockingJob([&context, width, height]() -> Result<JsonText> {
      shell::Shell& shell = context.shell;
      if (!shell.has_window(kMainLabel)) return Error("main window not found");
      const shell::WindowFrame frame = TRY(shell.window_frame(kMainLabel));
      const records::R now{frame.x, frame.y, frame.outer_width, frame.outer_height};
      const records::R rect = dock_rect(frame, dock_monitor(now), width, height);
      TRY(shell.set_window_rect(kMainLabel, rect.x, rect.y, rect.w, rect.h));
      return JsonText::null();
    });
  });
}

}  // namespace lumo::commands
