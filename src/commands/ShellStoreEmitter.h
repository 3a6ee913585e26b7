// The store's events to every window, over the shell. Work that outlives the windows (a
// catalogue refresh still running while the application closes) may still emit: after close()
// its events are dropped.
#pragma once

#include "store/ContextFigures.h"

#include <mutex>

namespace lumo::shell {
class Shell;
}

namespace lumo::commands {

class ShellStoreEmitter final : public store::StoreEmitter {
 public:
  explicit ShellStoreEmitter(shell::Shell& shell) : m_shell(&shell) {}

  void emit(std::string_view event, std::string payload) override;
  // Drops every later event; called before the shell goes.
  void close();

 private:
  std::mutex m_mutex;
  shell::Shell* m_shell;
};

}  // namespace lumo::commands
