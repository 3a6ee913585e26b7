// The application's own updates as the application makes them: the server, the running version,
// the verification key (the built-in key; a test build may take its own), the program's folder,
// and the quit and the hub they reach.
#pragma once

#include <memory>

#include "backend/Updates.h"

namespace lumo::backend {
class BackendApp;
class HttpClient;
class Updates;
}  // namespace lumo::backend
namespace lumo::platform {
class Analytics;
}  // namespace lumo::platform

namespace lumo::app {

struct App;

// What the updates reach of the application: an exit request reaches the quit sequence, which
// decides (the quit window, or at once), as the quit menu does.
class AppUpdateDesktop final : public backend::UpdateDesktop {
 public:
  explicit AppUpdateDesktop(App& app) : m_app(app) {}
  void request_quit() override;
  void show_hub() override;
  bool shutting_down() override;

 private:
  App& m_app;
};

// The updates of this run, over `http` (the client's own HTTP client); `desktop` must outlive them.
std::unique_ptr<backend::Updates> make_updates(App& app, AppUpdateDesktop& desktop, backend::BackendApp& events,
                                               platform::Analytics& analytics, backend::HttpClient& http);

}  // namespace lumo::app
