#include "commands/DesktopOpener.h"

#include "commands/CommandContext.h"
#include "platform/ShellServices.h"

#include <thread>

namespace lumo::commands {

std::shared_ptr<platform::ShellServices> desktop_opener(const CommandContext& context) {
  return std::make_shared<platform::ShellServices>(platform::DesktopPlaces::of_current_user(), std::thread::id(),
                                                   context.clock, context.log);
}

}  // namespace lumo::commands
