#include "commands/TurnActivity.h"

#include "commands/ChatProcessEnding.h"
#include "platform/TurnRegistry.h"

namespace lumo::commands {

bool RegistryRunningTurns::running_turn_matches(const std::function<bool(const std::filesystem::path&)>& test) {
  return m_turns.folder_has_running_turn(
      [&](std::string_view folder) { return test(std::filesystem::path(folder)); });
}

bool RegistryChatActivity::turn_running(std::string_view sid) {
  return m_turns.running_turn(sid) != nullptr;
}

void RegistryChatActivity::end_chat_processes(std::string_view folder, std::string_view workspace_id) {
  if (m_ending) commands::end_chat_processes(*m_ending, folder, workspace_id);
}

}  // namespace lumo::commands
