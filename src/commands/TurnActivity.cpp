#include "commands/TurnActivity.h"

#include "platform/TurnRegistry.h"

namespace lumo::commands {

bool RegistryRunningTurns::running_turn_matches(const std::function<bool(const std::filesystem::path&)>& test) {
  return m_turns.folder_has_running_turn(
      [&](std::string_view folder) { return test(std::filesystem::path(folder)); });
}

bool RegistryChatActivity::turn_running(std::string_view sid) {
  return m_turns.running_turn(sid) != nullptr;
}

}  // namespace lumo::commands
