#include "commands/ShellSetupApp.h"

#include "shell/Shell.h"

namespace lumo::commands {

void ShellSetupApp::emit(std::string_view event, std::string payload) {
  m_shell.emit(event, shell::JsonText{std::move(payload)});
}

void ShellSetupApp::start_next_for_chat(std::string_view folder, std::string_view sid) {
  if (m_next) m_next(folder, sid);
}

// FIXME: the set-up's analytics are recorded here once the analytics queue is built.
void ShellSetupApp::track_setup_done(std::string_view, std::uint64_t) {}
void ShellSetupApp::track_setup_failed(const workspace::SetupFailure&) {}
void ShellSetupApp::track_create_failed() {}

}  // namespace lumo::commands
