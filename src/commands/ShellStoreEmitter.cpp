#include "commands/ShellStoreEmitter.h"

#include "shell/Shell.h"

namespace lumo::commands {

void ShellStoreEmitter::emit(std::string_view event, std::string payload) {
  std::lock_guard guard(m_mutex);
  if (m_shell) m_shell->emit(event, shell::JsonText{std::move(payload)});
}

void ShellStoreEmitter::close() {
  std::lock_guard guard(m_mutex);
  m_shell = nullptr;
}

}  // namespace lumo::commands
