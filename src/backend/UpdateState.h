// The state of the application's own updates as every window is told it, and the changes that
// move it.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace lumo::backend {

struct UpdateState {
  std::string state = "idle";  // "idle", "checking", "latest", "downloading", "ready", "error"
  std::string current;          // the running version
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> error;
  bool required = false;

  bool operator==(const UpdateState&) const = default;
};

// {"state", "current", "version", "notes", "error", "required"} in that order; a missing text is
// null.
std::string update_state_json(const UpdateState& state);

namespace update_change {
struct Checking {};
struct Latest {};
struct Downloading {
  std::string version;
  std::optional<std::string> notes;
};
struct Ready {};
struct Failed {
  std::string message;
};
}  // namespace update_change

using UpdateChange = std::variant<update_change::Checking, update_change::Latest, update_change::Downloading,
                                  update_change::Ready, update_change::Failed>;

// `state` after one change; the fields a change does not name are kept.
UpdateState apply_update_change(UpdateState state, const UpdateChange& change);

}  // namespace lumo::backend
