// `dock_frame`: the notch bar's page sizes the main window and puts it at the top of its monitor,
// centred.
#pragma once

#include "platform/Desktop.h"
#include "shell/Shell.h"

#include <optional>

namespace lumo::commands {

class CommandRegistry;

// Where dock_frame puts a window whose frame is `frame` now: `width` x `height` logical pixels of
// page (plus what its frame adds), centred at the top of `monitor`, its top-left corner staying
// where it is without one. The outer rectangle in physical pixels.
records::R dock_rect(const shell::WindowFrame& frame, const std::optional<platform::MonitorInfo>& monitor,
                     double width, double height);

void add_dock_frame_commands(CommandRegistry& registry);

}  // namespace lumo::commands
