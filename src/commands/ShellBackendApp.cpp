#include "commands/ShellBackendApp.h"

#include "backend/Updates.h"
#include "store/EventSink.h"

namespace lumo::commands {

void ShellBackendApp::emit(std::string_view event, std::string payload) {
  m_events.broadcast(event, std::move(payload));
}

void ShellBackendApp::mark_update_required() {
  if (backend::Updates* updates = m_updates.load()) backend::mark_update_required(*updates);
}

}  // namespace lumo::commands
