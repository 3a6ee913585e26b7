// The application's side of the client of Lumo's server over the shell: its events (the account
// changing) go to every window while the shell is there.
#pragma once

#include "backend/BackendApp.h"

#include <mutex>

namespace lumo::shell {
class Shell;
}

namespace lumo::commands {

class ShellBackendApp final : public backend::BackendApp {
 public:
  explicit ShellBackendApp(shell::Shell& shell) : m_shell(&shell) {}

  void emit(std::string_view event, std::string payload) override;
  // Before the shell goes: a call still under way (a sign-out) may end while the application
  // closes, and its event is then dropped.
  void close();

 private:
  std::mutex m_mutex;
  shell::Shell* m_shell;
};

}  // namespace lumo::commands
