// What the client of Lumo's server needs of the application around it: the windows' events and
// the neighbours that are told about sign-in, analytics and updates. The application realises it
// over the shell's emitter; the defaults do nothing, for neighbours not built yet.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace lumo::backend {

class BackendApp {
 public:
  virtual ~BackendApp() = default;

  // Sends `event` with its JSON payload text to every window ("lumo://account-changed").
  virtual void emit(std::string_view event, std::string payload) = 0;

  // Records a usage event (`name` with its properties object).
  virtual void track_event(std::string_view name, const nlohmann::ordered_json& props);
  // Records a failure: its area, fixed code, whether it was fatal and further properties.
  virtual void track_error(std::string_view area, std::string_view code, bool fatal,
                           const nlohmann::ordered_json& props);
  // The server refused this version of the application (a token refresh answered 426): the
  // updates start a check.
  virtual void mark_update_required();
};

}  // namespace lumo::backend
