#include "commands/ShellSetupApp.h"

#include "shell/Shell.h"

namespace lumo::commands {

void ShellSetupApp::emit(std::string_view event, std::string payload) {
  m_shell.emit(event, shell::JsonText{std::move(payload)});
}

// FIXME: a chat's next step (its pending project read or queued request) starts here once the
// request queue is built.
void ShellSetupApp::start_next_for_chat(std::string_view, std::string_view) {}

// FIXME: the set-up's analytics are recorded here once the analytics queue is built.
void ShellSetupApp::track_setup_done(std::string_view, std::uint64_t) {}
void ShellSetupApp::track_setup_failed(const workspace::SetupFailure&) {}
void ShellSetupApp::track_create_failed() {}

}  // namespace lumo::commands
