// The choices a protocol agent's configuration option offers (its models, efforts and modes), as
// both the model catalogues and the protocol driver read them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace lumo::harness {

// One value a configuration option offers.
struct ConfigChoice {
  std::string value;  // never empty
  std::string name;   // the value when the agent gives no name
  std::string description;

  bool operator==(const ConfigChoice&) const = default;
};

// The choices of an option's "options", in order: an array whose elements are choices or groups of
// them (an element with an "options" array); elements without a non-empty text "value" are
// skipped, and anything but an array has none.
std::vector<ConfigChoice> flatten_config_options(const nlohmann::ordered_json& options);

}  // namespace lumo::harness
