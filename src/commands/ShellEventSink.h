// The store's event sink over the shell: the watchers' events go to every window.
#pragma once

#include "store/EventSink.h"

namespace lumo::shell {
class Shell;
}

namespace lumo::commands {

class ShellEventSink final : public store::EventSink {
 public:
  // `shell` must outlive this.
  explicit ShellEventSink(shell::Shell& shell) : m_shell(shell) {}

  void broadcast(std::string_view event, std::string payload) override;

 private:
  shell::Shell& m_shell;
};

}  // namespace lumo::commands
