/*
 * Answers from the turn registry and, where they were given, the terminal and run tables. Nothing
 * is kept here between calls, so an answer holds only for the moment it was asked.
 */
#include "commands/TurnActivity.h"

#include "commands/ChatProcessEnding.h"
#include "platform/TurnRegistry.h"
#include "terminal/RunScripts.h"
#include "terminal/TerminalTable.h"

namespace lumo::commands {

bool RegistryRunningTurns::running_turn_matches(const std::function<bool(const std::filesystem::path&)>& test) {
  // The registry gives folders as text; each becomes a path before the test sees it.
  return m_turns.folder_has_running_turn(
      [&](std::string_view folder) { return test(std::filesystem::path(folder)); });
}

bool RegistryChatActivity::turn_running(std::string_view sid) {
  return m_turns.running_turn(sid) != nullptr;
}

bool RegistryChatActivity::run_going(std::string_view sid) {
  return m_side.runs && m_side.runs->running_run_for_chat(sid).has_value();
}

bool RegistryChatActivity::terminal_busy(std::string_view sid) {
  // An open terminal with no command to report does not count as busy.
  return m_side.terminals && !m_side.terminals->chat_terminal_commands(sid).empty();
}

std::vector<std::string> RegistryChatActivity::busy_items(std::string_view sid) {
  std::vector<std::string> items;
  if (m_side.terminals) items = m_side.terminals->chat_terminal_commands(sid);
  if (m_side.runs) {
    if (auto command = m_side.runs->running_run_for_chat(sid)) items.push_back(std::move(*command));
  }
  return items;
}

void RegistryChatActivity::end_chat_processes(std::string_view folder, std::string_view workspace_id) {
  // The namespace is needed: the bare name would find this method instead of the free function.
  if (m_ending) commands::end_chat_processes(*m_ending, folder, workspace_id);
}

}  // namespace lumo::commands
