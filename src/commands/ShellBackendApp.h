// The application's side of the client of Lumo's server: its events (the account changing) go to
// every window.
#pragma once

#include "backend/BackendApp.h"

#include <atomic>

namespace lumo::backend {
class Updates;
}
namespace lumo::store {
class EventSink;
}

namespace lumo::commands {

class ShellBackendApp final : public backend::BackendApp {
 public:
  explicit ShellBackendApp(store::EventSink& events) : m_events(events) {}

  void emit(std::string_view event, std::string payload) override;
  // A refusal of this version starts an update check once the updates are there.
  void mark_update_required() override;
  void set_updates(backend::Updates* updates) { m_updates.store(updates); }

 private:
  store::EventSink& m_events;
  std::atomic<backend::Updates*> m_updates{nullptr};
};

}  // namespace lumo::commands
