#include "commands/ShellEventSink.h"

#include "shell/Shell.h"

namespace lumo::commands {

void ShellEventSink::broadcast(std::string_view event, std::string payload) {
  m_shell.emit(event, shell::JsonText{std::move(payload)});
}

}  // namespace lumo::commands
