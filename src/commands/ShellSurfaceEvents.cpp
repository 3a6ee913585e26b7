#include "commands/ShellSurfaceEvents.h"

#include "shell/Shell.h"

namespace lumo::commands {

void ShellSurfaceEvents::emit_to(std::string_view label, std::string_view event, std::string payload) {
  std::lock_guard guard(m_mutex);
  if (m_shell) m_shell->emit_to(label, event, shell::JsonText{std::move(payload)});
}

void ShellSurfaceEvents::close() {
  std::lock_guard guard(m_mutex);
  m_shell = nullptr;
}

}  // namespace lumo::commands
