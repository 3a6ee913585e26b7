// The desktop surfaces' events to the windows of one label, through the shell's emitter, for as
// long as the shell is there: the notch workers run until the application ends.
#pragma once

#include "surfaces/SurfaceEvents.h"

#include <mutex>

namespace lumo::shell {
class Shell;
}

namespace lumo::commands {

class ShellSurfaceEvents final : public surfaces::SurfaceEvents {
 public:
  explicit ShellSurfaceEvents(shell::Shell& shell) : m_shell(&shell) {}
  void emit_to(std::string_view label, std::string_view event, std::string payload) override;
  // Nothing is sent afterwards.
  void close();

 private:
  std::mutex m_mutex;
  shell::Shell* m_shell;
};

}  // namespace lumo::commands
