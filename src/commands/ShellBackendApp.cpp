#include "commands/ShellBackendApp.h"

#include "store/EventSink.h"

namespace lumo::commands {

void ShellBackendApp::emit(std::string_view event, std::string payload) {
  m_events.broadcast(event, std::move(payload));
}

}  // namespace lumo::commands
