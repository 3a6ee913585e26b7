// The application's own updates as the application makes them: the server, the running version,
// the verification key (the built-in key; a test build may take its own), the program's folder,
// and the quit and the hub they reach.
#pragma once

#include <memory>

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

// The updates of this run, over `http` (the client's own HTTP client). Their quit asks the shell
// to exit, as the quit menu does.
std::unique_ptr<backend::Updates> make_updates(App& app, backend::BackendApp& events,
                                               platform::Analytics& analytics, backend::HttpClient& http);

}  // namespace lumo::app
