// The application's side of the client of Lumo's server: its events (the account changing) go to
// every window.
#pragma once

#include "backend/BackendApp.h"

namespace lumo::store {
class EventSink;
}

namespace lumo::commands {

class ShellBackendApp final : public backend::BackendApp {
 public:
  explicit ShellBackendApp(store::EventSink& events) : m_events(events) {}

  void emit(std::string_view event, std::string payload) override;

 private:
  store::EventSink& m_events;
};

}  // namespace lumo::commands
