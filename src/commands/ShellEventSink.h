// The store's events to every window, through the shell's emitter, for as long as the shell is
// there: a watcher's consumer or a rescan may still run while the application closes.
#pragma once

#include "store/EventSink.h"

#include <mutex>

namespace lumo::shell {
class Shell;
}

namespace lumo::commands {

class ShellEventSink final : public store::EventSink {
 public:
  explicit ShellEventSink(shell::Shell& shell) : m_shell(&shell) {}
  void broadcast(std::string_view event, std::string payload) override;
  // Nothing is sent afterwards.
  void close();

 private:
  std::mutex m_mutex;
  shell::Shell* m_shell;
};

}  // namespace lumo::commands
