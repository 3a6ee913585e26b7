// What the client of Lumo's server and the updates need of the application around them: the
// windows' events and the updates told about a refusal of this version. The application realises
// it over the shell's emitter; the default of the refusal does nothing, for updates not built yet.
// Their analytics go to the one analytics interface (platform/Analytics.h).
#pragma once

#include <string>
#include <string_view>

namespace lumo::backend {

class BackendApp {
 public:
  virtual ~BackendApp() = default;

  // Sends `event` with its JSON payload text to every window ("lumo://account-changed").
  virtual void emit(std::string_view event, std::string payload) = 0;

  // The server refused this version of the application (a token refresh answered 426): the
  // updates start a check.
  virtual void mark_update_required();
};

}  // namespace lumo::backend
