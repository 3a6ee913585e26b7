/*
 * Passes each request on to the terminal table, the run table or the set-up runner, and keeps no
 * state of its own beyond the references to them.
 */
#include "commands/ChatSideWork.h"

#include "terminal/RunScripts.h"
#include "terminal/TerminalTable.h"
#include "workspace/SetupRun.h"

namespace lumo::commands {

void TableSideWork::close_chat_terminals(std::string_view sid) { m_terminals.close_chat_terminals(sid); }

void TableSideWork::stop_run_in_background(std::string_view sid) { m_runs.stop_run_in_background(sid); }

void TableSideWork::stop_chat_setup(std::string_view sid) {
  m_setups.stop_chat_setup(sid);
}

void TableSideWork::close_folder_terminals(std::string_view directory) {
  m_terminals.close_folder_terminals(directory);
}

void TableSideWork::stop_runs_for_folders(const std::vector<std::string>& directories) {
  // The run table takes one directory per call; an empty list stops nothing.
  for (const std::string& directory : directories) m_runs.stop_runs_for_folders(directory);
}

void TableSideWork::forget_chat_run_files(std::string_view sid) {
  m_runs.forget_chat_run_files(sid);
}

}  // namespace lumo::commands
