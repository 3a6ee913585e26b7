/*
 * Flattens a configuration option's choices and groups into one list in their original order,
 * reading the JSON without changing it and copying the texts out.
 */
#include "harness/models/ConfigChoices.h"

#include "base/JsonTree.h"

#include <nlohmann/json.hpp>

namespace lumo::harness {

std::vector<ConfigChoice> flatten_config_options(const nlohmann::ordered_json& options) {
  std::vector<ConfigChoice> choices;
  if (!options.is_array()) return choices;
  auto add = [&](const nlohmann::ordered_json& element) {
    if (!element.is_object()) return;
    const std::string* value = base::string_member(element, "value");
    if (!value || value->empty()) return;
    const std::string* name = base::string_member(element, "name");
    const std::string* description = base::string_member(element, "description");
    choices.push_back({*value, name ? *name : *value, description ? *description : std::string()});
  };
  for (const nlohmann::ordered_json& element : options) {
    // An element with an "options" array is a group, and its own "value" is ignored. Groups open
    // one level deep: an inner element goes straight to `add`.
    auto group = element.is_object() ? element.find("options") : element.end();
    if (element.is_object() && group != element.end() && group->is_array()) {
      for (const nlohmann::ordered_json& inner : *group)
        add(inner);
    } else {
      add(element);
    }
  }
  return choices;
}

}  // namespace lumo::harness
