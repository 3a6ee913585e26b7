// What every command reaches through the application handle: the shell (windows, events), the
// asynchronous runtime, the log, the clock and the user's data folder. Later subsystems add their
// managed state here.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"

namespace lumo::base {
class Runtime;
}
namespace lumo::shell {
class Shell;
}
namespace lumo::workspace {
class GitRunner;
class UserEditTable;
}

namespace lumo::commands {

struct CommandContext {
  shell::Shell& shell;
  base::Runtime& runtime;
  base::Logger& log;
  base::Clock& clock;
  const platform::DataFolder& data;
  // The one way commands run git: the user's pinned git, prompts off, the user's identity.
  const workspace::GitRunner& git;
  // The user's own edits to workspace files, noted for the next agent turn; the application
  // makes one. Without it the commands that change workspace files refuse.
  workspace::UserEditTable* user_edits = nullptr;
};

}  // namespace lumo::commands
