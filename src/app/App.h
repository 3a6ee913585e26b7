// The application handle: what the shell's hooks, the window operations and the commands reach.
#pragma once

#include "base/Forward.h"

namespace lumo::base {
class Runtime;
}
namespace lumo::shell {
class Shell;
}
namespace lumo::commands {
class HubHandOver;
class LastStateRestore;
}

namespace lumo::app {

class RestartRequest;
class WindowThread;

struct App {
  shell::Shell& shell;
  base::Runtime& runtime;
  WindowThread& window_thread;
  base::Logger& log;
  base::Clock& clock;
  // Set by restart_app; the run starts the program again after closing.
  RestartRequest& restart;
  // What the hub is opened for, and the timing of its opening; none: nothing is handed over.
  commands::HubHandOver* hub = nullptr;
  // Where the hub's being shown is remembered for the next start; none: nothing is saved.
  commands::LastStateRestore* last_state = nullptr;
};

// QUITTING: set once the application has decided to quit, never cleared. Process-wide.
bool quitting();
void set_quitting();

}  // namespace lumo::app
