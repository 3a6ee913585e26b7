// What a practice chat's last request led to, read from its transcript: whether the agent changed
// files, and whether the turn ended on a problem the user has to deal with (a sign-in, an update,
// a provider sign-in, a model that is not there, or an error).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>

namespace lumo::chains {

struct TurnOutcome {
  // "error", "login_needed", "update_needed", "provider_signin" or "model_unavailable": the last
  // such entry of the turn; none when the turn had no problem.
  std::optional<std::string> kind;
  bool found_request = false;
  bool files_changed = false;
  bool ended_on_problem = false;
  bool operator==(const TurnOutcome&) const = default;
};

// The turn is what follows the last "user" entry that was not steered into a running turn (the
// whole list when there is none). Entries without a text `kind` are passed over.
TurnOutcome last_turn_outcome(std::span<const nlohmann::ordered_json> entries);

}  // namespace lumo::chains
