// The notch's windows as the application makes them: the main window turned into the notch bar
// at start-up (never focused, no taskbar button, click-through: its presses come through the
// pointer hook), and the floating windows (the tasks board, the progress panel) attached to the
// same machinery when they open; putting the bar and the bubble back above a floating window.
#pragma once

#include "app/App.h"

#include <string_view>

namespace lumo::platform {
class DataFolder;
}
namespace lumo::surfaces {
class NotchInputCommands;
class NotchShared;
class NotchWorkers;
}  // namespace lumo::surfaces

namespace lumo::app {

// The notch's parts the windows reach.
struct NotchWindows {
  surfaces::NotchShared& shared;
  surfaces::NotchWorkers& workers;
  surfaces::NotchInputCommands& input;
  const platform::DataFolder& data;
};

// Makes the main window (hidden) when it does not exist yet; on the window thread at start-up.
// A failure is logged as "[lumo] window main: <error>".
void create_notch_window(App& app);

// Styles the main window as the notch bar, shows it without activating it and starts the notch's
// workers. Nothing without a main window or without a native window for it (the headless shell).
void setup_main_window_style(App& app);

// A floating window just opened: styled as a non-activating tool window, and, without
// `hover_focus`, registered with the pointer hook (which then starts the notch if it was not).
// With `hover_focus` it is left to take the focus while the pointer is over it.
void attach_notch_window(App& app, std::string_view label, bool hover_focus);
void ensure_notch_started(App& app, std::string_view label);

// Shows a floating window without activating it, then puts the bar and the bubble back above.
void show_float_window(App& app, std::string_view label);

}  // namespace lumo::app
