// The application handle: what the shell's hooks, the window operations and the commands reach.
#pragma once

#include "base/Forward.h"

#include <cstdint>
#include <functional>

namespace lumo::base {
class Runtime;
}
namespace lumo::shell {
class Shell;
}
namespace lumo::surfaces {
class WindowMoves;
}
namespace lumo::commands {
class HubHandOver;
class LastStateRestore;
}

namespace lumo::app {

class HubReveal;
class RestartRequest;
class WindowThread;
struct NotchWindows;

// What the windows tell the parts made after the application handle.
class AppNotices {
 public:
  virtual ~AppNotices() = default;
  // Tells the windows and the analytics that the tasks board was shown (true) or hidden.
  virtual void board_shown(bool shown) = 0;
  // Removes the chats that never got a request, as calling up the hub does (the sweep's own
  // spacing keeps that rare); run on a worker, never on the window thread, since it reads and
  // deletes files.
  virtual void remove_empty_chats() = 0;
  // Records the analytics event "hub_open" for a hub that was open already ("cold" false), with the
  // whole milliseconds its calling up took.
  virtual void hub_opened(std::int64_t hub_open_ms) = 0;
};

// Tells nothing.
class NoAppNotices final : public AppNotices {
 public:
  void board_shown(bool) override {}
  void remove_empty_chats() override {}
  void hub_opened(std::int64_t) override {}
};

// One for every handle whose later parts are not there; holds nothing.
AppNotices& no_app_notices();

struct App {
  shell::Shell& shell;
  base::Runtime& runtime;
  WindowThread& window_thread;
  base::Logger& log;
  base::Clock& clock;
  // Set by restart_app; the run starts the program again after closing.
  RestartRequest& restart;
  // What the hub is opened for, and the timing of its opening.
  commands::HubHandOver& hub;
  // The notch bar's and the floating windows' parts.
  const NotchWindows& notch;
  // Where the secondary windows are put when they open (their saved frames, centred on the notch
  // bar's monitor) and brought forward; without monitors they open where the window manager puts
  // them.
  surfaces::WindowMoves& moves;
  // Where the hub's being shown or destroyed is remembered for the next start.
  commands::LastStateRestore& last_state;
  // Where the hub's focus is asked for again after it is shown; owned by the application and
  // stopped before the shell goes.
  HubReveal& hub_reveal;
  // What the windows tell the parts made after them; a stand-in that does nothing until those
  // parts are there, and again once they end.
  std::reference_wrapper<AppNotices> notices = no_app_notices();
};

}  // namespace lumo::app
