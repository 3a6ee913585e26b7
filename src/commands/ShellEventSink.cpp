#include "commands/ShellEventSink.h"

#include "shell/Shell.h"

namespace lumo::commands {

void ShellEventSink::broadcast(std::string_view event, std::string payload) {
  std::lock_guard guard(m_mutex);
  if (m_shell) m_shell->emit(event, shell::JsonText{std::move(payload)});
}

void ShellEventSink::close() {
  std::lock_guard guard(m_mutex);
  m_shell = nullptr;
}

}  // namespace lumo::commands
