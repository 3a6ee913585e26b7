// The desktop's opener of files, folders and web addresses, as a command's blocking job holds it:
// made for the current user, not tied to the window thread, so its failure is the command's.
#pragma once

#include <memory>

namespace lumo::platform {
class ShellServices;
}

namespace lumo::commands {

struct CommandContext;

std::shared_ptr<platform::ShellServices> desktop_opener(const CommandContext& context);

}  // namespace lumo::commands
