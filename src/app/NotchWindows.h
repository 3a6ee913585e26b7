// The notch's windows as the application makes them: the main window turned into the notch bar
// at start-up (never focused, no taskbar button, click-through: its presses come through the
// pointer hook), and the floating windows (the tasks board, the progress panel) attached to the
// same machinery when they open, or, for a panel that takes the keyboard while hovered, watched
// by a hover-focus worker; putting the bar and the bubble back above a floating window.
#pragma once

#include "app/App.h"
#include "base/Thread.h"
#include "surfaces/SharedDesktop.h"

#include <atomic>
#include <string_view>

namespace lumo::platform {
class DataFolder;
}
namespace lumo::surfaces {
class NotchInputCommands;
class NotchShapeFollow;
class NotchShared;
class NotchWorkers;
}  // namespace lumo::surfaces

namespace lumo::app {

// The hover-focus workers: one thread per floating window opened with hover focus, each on a
// desktop connection of its own, running while its window exists (hidden or shown). Ended and
// waited for by stop(), at the latest when this goes.
class HoverFocusWorkers {
 public:
  explicit HoverFocusWorkers(surfaces::DesktopOpener open = default_opener()) : m_open(std::move(open)) {}
  ~HoverFocusWorkers() { stop(); }
  HoverFocusWorkers(const HoverFocusWorkers&) = delete;
  HoverFocusWorkers& operator=(const HoverFocusWorkers&) = delete;

  // Starts the worker for the window `label` as it is now; a window made again later under the
  // same label gets a worker of its own, and this one ends. Nothing once stopped, without a
  // native window or without a desktop.
  void start(App& app, std::string_view label);
  // Ends every worker (each within a cycle) and waits for them; nothing starts afterwards.
  void stop();

 private:
  static surfaces::DesktopOpener default_opener();

  surfaces::DesktopOpener m_open;
  std::atomic<bool> m_stop{false};
  base::WorkerThreads m_threads;
};

// The notch's parts the windows reach.
struct NotchWindows {
  surfaces::NotchShared& shared;
  surfaces::NotchWorkers& workers;
  surfaces::NotchInputCommands& input;
  // The bar window's shape: what the bar shows.
  surfaces::NotchShapeFollow& shape;
  const platform::DataFolder& data;
  // The workers are the windows' own, not a part they reach: they start from the const handle.
  mutable HoverFocusWorkers hover_focus{};
};

// Makes the main window (hidden) when it does not exist yet; on the window thread at start-up.
// A failure is logged as "[lumo] window main: <error>".
void create_notch_window(App& app);

// Styles the main window as the notch bar, cuts it down to what the bar shows (nothing yet, until
// its page reports its areas), shows it without activating it and starts the notch's workers. Nothing without a main window or without a native window for it (the headless shell).
void setup_main_window_style(App& app);

// A floating window just opened. Without `hover_focus`: styled as a non-activating tool window
// and registered with the pointer hook (which then starts the notch if it was not). With it: the
// window keeps its presses and may take the keyboard, and a hover-focus worker gives it the
// keyboard while the pointer is over it.
void attach_notch_window(App& app, std::string_view label, bool hover_focus);
void ensure_notch_started(App& app, std::string_view label);

// Shows a floating window without activating it, then puts the bar and the bubble back above.
void show_float_window(App& app, std::string_view label);

}  // namespace lumo::app
