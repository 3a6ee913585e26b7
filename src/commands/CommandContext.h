// What every command reaches through the application handle: the shell (windows, events), the
// asynchronous runtime, the log and the clock. Later subsystems add their managed state here.
#pragma once

#include "base/Forward.h"

namespace lumo::base {
class Runtime;
}
namespace lumo::shell {
class Shell;
}

namespace lumo::commands {

struct CommandContext {
  shell::Shell& shell;
  base::Runtime& runtime;
  base::Logger& log;
  base::Clock& clock;
};

}  // namespace lumo::commands
