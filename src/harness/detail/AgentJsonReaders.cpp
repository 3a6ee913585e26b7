/*
 * Picks single facts out of parsed JSON and builds the model entries for two provider file
 * formats, with no state kept between calls.
 */
#include "harness/detail/AgentJsonReaders.h"

#include "base/JsonTree.h"

#include <nlohmann/json.hpp>

namespace lumo::harness {

std::optional<bool> logged_in_flag(const nlohmann::ordered_json& answer) {
  const nlohmann::ordered_json* found = base::find_member(answer, "loggedIn");
  // A "loggedIn" of "true" in quotes or 1 gives nullopt, which keeps an unknown state apart from a
  // plain false.
  if (!found || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::vector<std::string> json_object_keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  if (!object.is_object()) return keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

nlohmann::ordered_json opencode_models_map(const std::vector<std::string>& ids) {
  // Made an object at once, so an empty list gives {} and not null. An id listed twice gives one
  // member here, but two entries in pi_models_list.
  nlohmann::ordered_json models = nlohmann::ordered_json::object();
  for (const std::string& id : ids) models[id] = nlohmann::ordered_json::object({{"name", id}});
  return models;
}

std::vector<nlohmann::ordered_json> pi_models_list(const std::vector<std::string>& ids) {
  std::vector<nlohmann::ordered_json> models;
  models.reserve(ids.size());
  for (const std::string& id : ids) models.push_back(nlohmann::ordered_json::object({{"id", id}}));
  return models;
}

}  // namespace lumo::harness
