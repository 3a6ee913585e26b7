// Small readers of the JSON the agents and their provider files use: Claude Code's sign-in
// status answer, an object's keys, and the model lists written into OpenCode's and pi's provider
// files.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace lumo::harness {

// The top-level "loggedIn" of Claude Code's "auth status --json" answer when it is a boolean.
std::optional<bool> logged_in_flag(const nlohmann::ordered_json& answer);

// The keys of a JSON object in its order; empty for anything else.
std::vector<std::string> json_object_keys(const nlohmann::ordered_json& object);

// OpenCode's "models" member: each id mapped to {"name": id}, in the list's order.
nlohmann::ordered_json opencode_models_map(const std::vector<std::string>& ids);

// pi's "models" list: {"id": id} for each id, in order.
std::vector<nlohmann::ordered_json> pi_models_list(const std::vector<std::string>& ids);

}  // namespace lumo::harness
